// Certificates for TLS tests, made with OpenSSL at test time so that their
// validity periods can be placed around the current clock.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "test_http_server.h"

namespace velmora::testing {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// Turns a failed OpenSSL result into an exception that names the step, so a test stops there and
// not later at a puzzling handshake.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test pki: ") + what);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

// Builds an extension from OpenSSL's text syntax. The context carries both certificates because
// some values are computed from them. X509_add_ext stores a copy, appended at the end for -1, so
// the one made here is freed.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Gives each certificate of this process its own number, starting with 1001, since an issuer must
// not use a serial twice.
long NextSerial() {
  static std::atomic<long> serial{1000};
  return ++serial;
}

// A certificate for `subjectKey`, signed by `issuerKey` (self-signed when
// `issuer` is null).
Cert MakeCert(const char* commonName, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey,
              int notBeforeDays, int notAfterDays, bool isCa) {
  // The signature covers everything set below, so it comes last; a later change would make it
  // invalid.
  Cert cert(X509_new());
  Check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), NextSerial());
  // Offsets are seconds from now: -30 days becomes -2592000, a start in the past. The cast makes
  // the product a long.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(notBeforeDays) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(notAfterDays) * 86400);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Without an issuer the certificate signs itself, so its own subject name, filled in above,
  // becomes the issuer name too.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (isCa) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Clients compare the address they dialled with this list; an IP address has to appear as an
    // IP entry.
    AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // The identifier is a hash of the public key, which therefore has to be set already.
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // X509_sign returns the signature's length, and 0 when it fails.
  Check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // With no cipher given the key is written unencrypted, and the server can load it without a
  // password.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

}  // namespace

struct TestPki::Impl {
  Key caKey;
  Cert caCert;
  std::string caPem;
  std::string caFile;
};

TestPki::TestPki() : impl_(std::make_unique<Impl>()) {
  impl_->caKey = NewKey();
  impl_->caCert = MakeCert("velmora test authority", impl_->caKey.get(), nullptr,
                           impl_->caKey.get(), -30, 30, true);
  impl_->caPem = CertPem(impl_->caCert.get());
  static std::atomic<int> counter{0};
  // The process id separates test programs running at once, the counter several authorities within
  // one of them.
  auto path = std::filesystem::temp_directory_path() /
              ("velmora-test-ca-" + std::to_string(getpid()) + "-" +
               std::to_string(++counter) + ".pem");
  // The temporary stream closes at the end of the statement, so the file is complete before its
  // path is handed out.
  std::ofstream(path) << impl_->caPem;
  impl_->caFile = path.string();
}

TestPki::~TestPki() {
  // Takes the error instead of an exception, which would end the program if it left a destructor.
  std::error_code ignored;
  std::filesystem::remove(impl_->caFile, ignored);
}

const std::string& TestPki::CaPem() const { return impl_->caPem; }
const std::string& TestPki::CaFile() const { return impl_->caFile; }

TestTls TestPki::Leaf(int notBeforeDays, int notAfterDays, bool signedByUnknown) const {
  Key leafKey = NewKey();
  Key otherKey;
  Cert otherCa;
  X509* issuer = impl_->caCert.get();
  EVP_PKEY* issuerKey = impl_->caKey.get();
  // The other authority has its own key and name, so a client that trusts caPem finds no path to
  // it, while the leaf itself is made in the same way.
  if (signedByUnknown) {
    otherKey = NewKey();
    otherCa = MakeCert("unknown authority", otherKey.get(), nullptr, otherKey.get(), -30, 30, true);
    issuer = otherCa.get();
    issuerKey = otherKey.get();
  }
  Cert leaf = MakeCert("127.0.0.1", leafKey.get(), issuer, issuerKey, notBeforeDays,
                       notAfterDays, false);
  // The leaf goes first and its issuer second, the order in which a server loads and sends a
  // chain.
  return TestTls{CertPem(leaf.get()) + CertPem(issuer), KeyPem(leafKey.get())};
}

}  // namespace velmora::testing
