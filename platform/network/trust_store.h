// The trusted roots of TLS connections, loaded once and shared by every connection of a client.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vesk::platform {

// An X509_STORE of trusted roots with the verification flags libcurl puts on the stores it builds
// itself (trusted certificates first, and a trusted intermediate may end a chain). Building a store
// means decoding every certificate and sorting them by name, which costs far more than the rest of
// a loopback handshake; a client builds its store once and hands it to each new connection.
// Thread-safe.
class TrustStore {
public:
    // The roots in PEM text. A text without any certificate gives an empty store (every peer is
    // refused).
    static std::shared_ptr<TrustStore> fromPem(std::string_view pem);
    // The roots in a CA file and a CA directory (hashed names, looked up as needed); either may be
    // empty. The file is read again once its size, modification time or inode has changed, so that
    // an updated bundle applies to the next connection. A file that does not load gives no store.
    static std::shared_ptr<TrustStore> fromFiles(std::string file, std::string directory);

    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // The store for a new connection, with a reference the caller releases (X509_STORE_free).
    // Null when it cannot be built or its file does not load: the connection must then fail.
    X509_STORE* acquire();

private:
    TrustStore() = default;
    void rebuildFromFiles();

    std::mutex mutex_;
    X509_STORE* store_ = nullptr;
    std::string file_, directory_;
    bool fromFiles_ = false;
    bool built_ = false;
    // What the file was when it was read: size, modification time (ns) and inode.
    struct FileStamp {
        long long size = -1, mtimeNs = -1, inode = -1;
        bool operator==(const FileStamp&) const = default;
    } stamp_;
};

}  // namespace vesk::platform
