/*
 * vpk_sign.h - detached signatures of firmware packages.
 *
 * A package travels with "<package>.sig": the signature of the package's
 * whole content under SHA-256 with the maker's private key, in the form
 *     openssl dgst -sha256 -sign key.pem -out pkg.sig pkg
 * writes it (DER for RSA and EC keys). The board holds the public key (PEM)
 * as a setting and unpacks a package only when its signature checks.
 */
#pragma once

#include <string>

#define VPK_SIG_SUFFIX ".sig"
#define VPK_SIG_MAX 16384

/* Signs the file at path with the PEM private key at key_path into
 * sig_path. 0, or -1 with the cause in err. */
int vpk_sign_file(const char *path, const char *key_path, const char *sig_path, std::string &err);

/* Checks the signature at sig_path over the whole content of the open file
 * fd (read from offset 0) with the PEM public key at key_path. 0 when it
 * checks; -1 with the cause in err otherwise (missing or unreadable
 * signature or key, wrong signature). */
int vpk_verify_fd(int fd, const char *sig_path, const char *key_path, std::string &err);
