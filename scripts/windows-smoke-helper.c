/* A Windows helper of scripts/windows-smoke, run under Wine beside the
 * program under test; it asks Windows itself, not the program:
 *
 *   helper creds                 lists the program's Credential Manager
 *                                entries ("tavrix:*"): target and size
 *   helper has TARGET VALUE      exit 0 when the generic credential TARGET
 *                                holds exactly the UTF-8 bytes of VALUE
 *   helper trust FILE.der        adds a certificate to the user's trusted
 *                                roots (the HTTPS stand-in's own CA)
 *
 * Built with -DTAVRIX_TIMEOUT it is instead the "timeout /t N [/nobreak]"
 * command that Windows has and Wine 8 lacks: it waits N seconds, exit 0
 * (scripts/windows-smoke and scripts/test-windows put it into their Wine
 * prefixes, for the updater script).
 */
#include <windows.h>
#include <wincred.h>
#include <wincrypt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int creds(void) {
  DWORD count = 0;
  PCREDENTIALW *list = NULL;
  if (!CredEnumerateW(L"tavrix:*", 0, &count, &list)) {
    if (GetLastError() == ERROR_NOT_FOUND) return 0;
    fprintf(stderr, "CredEnumerateW failed: %lu\n", GetLastError());
    return 2;
  }
  for (DWORD i = 0; i < count; ++i) {
    char target[1024];
    WideCharToMultiByte(CP_UTF8, 0, list[i]->TargetName, -1, target, sizeof target, NULL, NULL);
    printf("%s (%lu bytes)\n", target, (unsigned long)list[i]->CredentialBlobSize);
  }
  CredFree(list);
  return 0;
}

static int has(const wchar_t *target, const wchar_t *value) {
  PCREDENTIALW c = NULL;
  if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &c)) return 1;
  char want[1024];
  const int n = WideCharToMultiByte(CP_UTF8, 0, value, -1, want, sizeof want, NULL, NULL) - 1;
  const int same = n >= 0 && (DWORD)n == c->CredentialBlobSize && memcmp(want, c->CredentialBlob, (size_t)n) == 0;
  CredFree(c);
  return same ? 0 : 1;
}

static int trust(const wchar_t *file) {
  FILE *f = _wfopen(file, L"rb");
  if (!f) return 2;
  static BYTE der[65536];
  const size_t n = fread(der, 1, sizeof der, f);
  fclose(f);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (!store) return 3;
  const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, (DWORD)n,
                                                   CERT_STORE_ADD_REPLACE_EXISTING, NULL);
  CertCloseStore(store, 0);
  return ok ? 0 : 4;
}

#ifdef TAVRIX_TIMEOUT
int wmain(int argc, wchar_t **argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (_wcsicmp(argv[i], L"/t") == 0) {
      Sleep((DWORD)(_wtoi(argv[i + 1]) * 1000));
      return 0;
    }
  return 1;
}
#else
int wmain(int argc, wchar_t **argv) {
  if (argc == 2 && wcscmp(argv[1], L"creds") == 0) return creds();
  if (argc == 4 && wcscmp(argv[1], L"has") == 0) return has(argv[2], argv[3]);
  if (argc == 3 && wcscmp(argv[1], L"trust") == 0) return trust(argv[2]);
  fprintf(stderr, "usage: helper creds | has TARGET VALUE | trust FILE.der\n");
  return 2;
}
#endif
