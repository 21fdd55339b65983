/*
 * Builds OpenSSL X509 stores of trusted roots and hands out referenced pointers to them. A PEM
 * store is built once at creation; a file-backed one is built at the first acquire and rebuilt
 * whenever the CA file's size, modification time or inode changes. acquire serializes rebuilds
 * under the mutex and adds a reference for the caller, so a store replaced by a rebuild stays
 * valid for the connections still using it.
 */
#include "platform/network/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

namespace vesk::platform {
namespace {

X509_STORE* newStore() {
    X509_STORE* store = X509_STORE_new();
    // Both the PEM and the file-backed stores get these flags.
    if (store) X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

}  // namespace

std::shared_ptr<TrustStore> TrustStore::fromPem(std::string_view pem) {
    std::shared_ptr<TrustStore> trust(new TrustStore());
    trust->store_ = newStore();
    // With no store, acquire returns null for this TrustStore.
    if (!trust->store_) return trust;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return trust;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // The store takes its own reference to the certificate, so the local one is freed right
        // after adding.
        X509_STORE_add_cert(trust->store_, certificate);
        X509_free(certificate);
    }
    BIO_free(bio);
    // The read that ends the loop leaves "no start line" on this thread's error queue.
    ERR_clear_error();
    return trust;
}

std::shared_ptr<TrustStore> TrustStore::fromFiles(std::string file, std::string directory) {
    std::shared_ptr<TrustStore> trust(new TrustStore());
    trust->fromFiles_ = true;
    trust->file_ = std::move(file);
    trust->directory_ = std::move(directory);
    return trust;
}

TrustStore::~TrustStore() { X509_STORE_free(store_); }

void TrustStore::rebuildFromFiles() {
    // A missing file or an empty path leaves all stamp fields at -1, so the stamp compares equal
    // until the file appears. A bundle rewritten at the same size still differs by its
    // modification time and triggers a rebuild.
    FileStamp stamp;
    struct stat info {};
    if (!file_.empty() && ::stat(file_.c_str(), &info) == 0) {
        stamp.size = static_cast<long long>(info.st_size);
        stamp.mtimeNs = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL +
                        static_cast<long long>(info.st_mtim.tv_nsec);
        stamp.inode = static_cast<long long>(info.st_ino);
    }
    // built_ is false only before the first call, so the first acquire always builds.
    if (built_ && stamp == stamp_) return;
    built_ = true;
    stamp_ = stamp;
    // Freeing drops only this object's reference; connections that acquired the old store keep
    // theirs.
    X509_STORE_free(store_);
    store_ = newStore();
    // A file or directory that does not load refuses every peer, as libcurl does with its own
    // store ("error setting certificate file").
    const bool loaded =
        store_ && (file_.empty() || X509_STORE_load_file(store_, file_.c_str()) == 1) &&
        (directory_.empty() || X509_STORE_load_path(store_, directory_.c_str()) == 1);
    if (!loaded) {
        X509_STORE_free(store_);
        store_ = nullptr;
    }
}

X509_STORE* TrustStore::acquire() {
    std::lock_guard lock(mutex_);
    if (fromFiles_) rebuildFromFiles();
    // A failed up_ref also gives null, so the caller never gets a pointer without a reference of
    // its own.
    if (!store_ || X509_STORE_up_ref(store_) != 1) return nullptr;
    return store_;
}

}  // namespace vesk::platform
