// Puts the mock servers' test CA into the Wine prefix's Root store, so that
// the HTTPS tests run with certificate checks as they are in production.
// Earlier test CAs of this project are removed first.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fwprintf(stderr, L"usage: norvo_trust_ca CA.der\n");
        return 2;
    }
    FILE* f = _wfopen(argv[1], L"rb");
    if (!f) {
        fwprintf(stderr, L"norvo_trust_ca: cannot open %ls\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> der;
    unsigned char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) der.insert(der.end(), buf, buf + n);
    fclose(f);

    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store) {
        fwprintf(stderr, L"norvo_trust_ca: CertOpenStore failed (0x%08lX)\n", GetLastError());
        return 1;
    }
    for (;;) {
        PCCERT_CONTEXT old = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                                        L"norvo test CA", nullptr);
        if (!old) break;
        CertDeleteCertificateFromStore(old);  // frees the context
    }
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        fwprintf(stderr, L"norvo_trust_ca: CertAddEncodedCertificateToStore failed (0x%08lX)\n", GetLastError());
        CertCloseStore(store, 0);
        return 1;
    }
    CertCloseStore(store, 0);
    return 0;
}
