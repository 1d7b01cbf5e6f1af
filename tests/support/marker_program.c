/* The "new program" of the self-update tests on Windows: it leaves
   "<its own path>.started" beside itself and ends. A window program, so
   that starting it opens no console. */
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance;
  (void)previous;
  (void)command_line;
  (void)show;
  wchar_t path[32768];
  const DWORD n = GetModuleFileNameW(NULL, path, 32768 - 16);
  if (n == 0 || n >= 32768 - 16) return 1;
  lstrcatW(path, L".started");
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(f, "started\r\n", 9, &written, NULL);
  CloseHandle(f);
  return 0;
}
