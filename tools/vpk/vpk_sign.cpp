/*
 * vpk_sign.cpp - signing and checking packages with OpenSSL.
 *
 * Callers: the package tool (signs a package it made with -s, checks a
 * package before listing or extracting it with -k).
 */
#include "vpk_sign.h"
#include "vpk_pkg.h"

#include "kx_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>
#include <vector>

namespace {

// Signs a file and checks a signature over its bytes, streaming the content through OpenSSL so
// that a large package never has to fit in memory. Both directions load a PEM key, start a SHA-256
// context with it, push the bytes through feed() and finalise; signing then moves its result into
// place by rename. Keys, contexts and streams are owned by unique_ptr with the deleters below, so
// an early return releases them. Plain descriptors are not: vpk_sign_file() closes the one it
// opens, and vpk_verify_fd() leaves its caller's open.
struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
struct FileClose {
    void operator()(FILE *f) const { fclose(f); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using File = std::unique_ptr<FILE, FileClose>;

std::string ssl_error()
{
    unsigned long e = ERR_get_error();
    // An empty queue needs no clearing. Otherwise the oldest error is the one reported and the
    // rest are dropped, so that a later failure is not explained by a leftover of this one.
    if (e == 0)
        return "unknown OpenSSL error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof(buf));
    ERR_clear_error();
    return buf;
}

/* A stream on a regular file (never waiting on a FIFO under the name). */
File open_plain(const char *path, const char *mode, int flags, std::string &why)
{
    int fd = kx_open_regular(path, flags, 0644);
    FILE *f = fd >= 0 ? fdopen(fd, mode) : nullptr;
    if (f == nullptr) {
        // The text is taken before close(), which may change errno. The descriptor is closed here
        // because a failed fdopen() has not taken it over; after success the stream owns it.
        why = kx_file_strerror(errno);
        if (fd >= 0)
            close(fd);
    }
    return File(f);
}

Pkey load_key(const char *key_path, bool is_private, std::string &err)
{
    std::string why;
    File f = open_plain(key_path, "r", O_RDONLY, why);
    if (!f) {
        err = std::string(is_private ? "private" : "public") + " key " + key_path + ": " + why;
        return nullptr;
    }
    // With no callback given, OpenSSL asks on the terminal for the passphrase of an encrypted
    // private key.
    EVP_PKEY *k = is_private ? PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr)
                             : PEM_read_PUBKEY(f.get(), nullptr, nullptr, nullptr);
    if (k == nullptr)
        err = std::string("key ") + key_path + " is not a PEM " +
              (is_private ? "private" : "public") + " key: " + ssl_error();
    return Pkey(k);
}

/* Feeds the whole content of fd to update(); false on a read error. */
template <typename Update> bool feed(int fd, Update update, std::string &err)
{
    std::vector<unsigned char> buf(1 << 16);
    off_t pos = 0;
    for (;;) {
        // Reading at an explicit position starts at byte 0 wherever the descriptor's own offset
        // stands, and leaves that offset unmoved. A file of 150000 bytes comes as up to 65536,
        // 65536 and 18928 bytes, then 0 ends the loop; shorter reads work too, since pos advances
        // by what arrived.
        ssize_t n = pread(fd, buf.data(), buf.size(), pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = std::string("reading the package: ") + strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        if (update(buf.data(), static_cast<size_t>(n)) != 1) {
            err = ssl_error();
            return false;
        }
        pos += n;
    }
}

} // namespace

int vpk_sign_file(const char *path, const char *key_path, const char *sig_path, std::string &err)
{
    // The key comes first, so a bad key ends the call before the package is opened.
    Pkey key = load_key(key_path, true, err);
    if (!key)
        return -1;
    int fd = kx_open_regular(path, O_RDONLY, 0);
    if (fd < 0) {
        err = std::string(path) + ": " + kx_file_strerror(errno);
        return -1;
    }
    MdCtx md(EVP_MD_CTX_new());
    bool ok = md && EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1;
    if (!ok)
        err = ssl_error();
    ok = ok && feed(
                   fd,
                   [&](const unsigned char *p, size_t n) {
                       return EVP_DigestSignUpdate(md.get(), p, n);
                   },
                   err);
    close(fd);
    size_t len = 0;
    std::vector<unsigned char> sig;
    // The call without a buffer only asks for the largest possible length. The second call stores
    // the real one in len, which can be smaller for DER-encoded EC signatures, hence the second
    // resize.
    if (ok && EVP_DigestSignFinal(md.get(), nullptr, &len) == 1) {
        sig.resize(len);
        ok = EVP_DigestSignFinal(md.get(), sig.data(), &len) == 1;
        sig.resize(len);
        if (!ok)
            err = ssl_error();
    } else if (ok) {
        err = ssl_error();
        ok = false;
    }
    if (!ok)
        return -1;

    // The signature is built under a temporary name, so a failed write leaves an older file at
    // sig_path as it was.
    std::string tmp = std::string(sig_path) + ".part";
    std::string why;
    File out = open_plain(tmp.c_str(), "w", O_WRONLY | O_CREAT | O_TRUNC, why);
    // fwrite() may only fill the stream's buffer; flushing brings out errors such as a full disk
    // while they can still be reported.
    if (!out || fwrite(sig.data(), 1, sig.size(), out.get()) != sig.size() ||
        fflush(out.get()) != 0) {
        err = tmp + ": " + (out ? strerror(errno) : why);
        out.reset();
        unlink(tmp.c_str());
        return -1;
    }
    out.reset();
    if (rename(tmp.c_str(), sig_path) != 0) {
        err = std::string(sig_path) + ": " + strerror(errno);
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

int vpk_verify_fd(int fd, const char *sig_path, const char *key_path, std::string &err)
{
    // The one extra byte tells a signature of exactly VPK_SIG_MAX bytes, which is accepted, from a
    // longer one: reading 16385 bytes means too long.
    std::vector<unsigned char> sig(VPK_SIG_MAX + 1);
    size_t sig_len = 0;
    {
        std::string why;
        File f = open_plain(sig_path, "r", O_RDONLY, why);
        if (!f) {
            err = std::string("signature ") + sig_path + ": " + why;
            return -1;
        }
        sig_len = fread(sig.data(), 1, sig.size(), f.get());
        if (sig_len == 0 || sig_len > VPK_SIG_MAX) {
            err = std::string("signature ") + sig_path + (sig_len == 0 ? " is empty" : " is too long");
            return -1;
        }
    }
    Pkey key = load_key(key_path, false, err);
    if (!key)
        return -1;
    MdCtx md(EVP_MD_CTX_new());
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        err = ssl_error();
        return -1;
    }
    if (!feed(
            fd,
            [&](const unsigned char *p, size_t n) {
                return EVP_DigestVerifyUpdate(md.get(), p, n);
            },
            err))
        return -1;
    // Zero is a mismatch and a negative value another failure; both get the same answer, and the
    // queue is emptied so that neither shows up in a later ssl_error().
    if (EVP_DigestVerifyFinal(md.get(), sig.data(), sig_len) != 1) {
        ERR_clear_error();
        err = std::string("signature ") + sig_path + " does not match the package and the key " +
              key_path;
        return -1;
    }
    return 0;
}
