/* OpenSSL for Windows is built without its ENGINE layer (no-engine), but
 * libssh's object code still names four ENGINE calls, used only to load a
 * PKCS#11 engine for keys on smart cards, which the program never uses.
 * These answer as an OpenSSL without engines does: no engine is found. */
#include <stddef.h>

typedef struct engine_st ENGINE;

void ENGINE_load_builtin_engines(void) {}
ENGINE *ENGINE_by_id(const char *id) { (void)id; return NULL; }
int ENGINE_init(ENGINE *e) { (void)e; return 0; }
int ENGINE_free(ENGINE *e) { (void)e; return 1; }
