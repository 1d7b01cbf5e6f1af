// Room marker: sources of this room are added by their own files.
