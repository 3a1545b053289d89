/*
 * vpk_test.cpp - the package tool as its users run it: layout, round trips
 * with signatures, and hostile packages.
 */
#include "kxl_md5.h"
#include "vpk_pkg.h"
#include "vpk_sign.h"

#include "kx/le_bytes.h"
#include "kx_test.h"
#include "process.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the built tool as a child process in a scratch folder and judges it by its exit status, its
// printed text and the files it leaves. Well-formed packages come from the tool itself, while
// malformed ones are put together by sub_package(), which can store a size or digest that does not
// fit the payload. The openssl and md5sum commands serve as independent references for signatures
// and digests. Packages past 4 GiB are sparse files, so their size costs almost no disk space.
std::string vpk_bin()
{
    return kx_bin_dir() + "/vpk";
}

/* Runs vpk with args in folder dir; its exit status, its output in *out. */
int vpk(const std::string &dir, const std::string &args, std::string *out = nullptr)
{
    return kxtest::run_command("cd '" + dir + "' && '" + vpk_bin() + "' " + args, out);
}

// Gives the 16 raw digest bytes, not hex text, so the result can be copied into a header or
// compared with the stored field directly.
std::string md5_of(const std::string &data)
{
    KX_MD5_CTX c = {};
    md5_init(&c);
    md5_append(&c, reinterpret_cast<const uint8_t *>(data.data()), static_cast<long>(data.size()));
    md5_finish(&c);
    return std::string(reinterpret_cast<char *>(c.hash), 16);
}

/* One stored sub-package, made here byte by byte. */
std::string sub_package(const std::string &name, const std::string &payload,
                        const char *magic = VPK_DEFAULT_MAGIC, int32_t size = -2,
                        const std::string *digest_of = nullptr)
{
    // Zeroing the header first supplies the NUL padding after the name.
    KX_PKG_HEADER h = {};
    vpk_magic_field(magic, h.magicode);
    // The default of -2 means the payload's true length. That leaves -1 free to be stored as a
    // real negative size, and a value such as 4096 to claim more than the payload has.
    h.size = size == -2 ? static_cast<int32_t>(payload.size()) : size;
    // Passing digest_of stores the MD5 of other content, which gives a well-formed sub-package
    // whose payload fails its digest.
    std::string d = md5_of(digest_of != nullptr ? *digest_of : payload);
    memcpy(h.md5, d.data(), 16);
    // A name of 128 characters or more fills the whole field and leaves no terminator, which one
    // of the hostile cases relies on.
    memcpy(h.file_name, name.data(), std::min(name.size(), sizeof(h.file_name)));
    std::array<uint8_t, KX_PKG_HEADER_SIZE> raw;
    vpk_header_encode(h, raw);
    return std::string(raw.begin(), raw.end()) + payload;
}

// The generator is taken by reference, so successive calls continue one sequence and, with a fixed
// seed, each run produces the same bytes.
std::string random_bytes(std::mt19937 &rng, size_t n)
{
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

/* Every file and link under dir, as relative paths. */
std::vector<std::string> tree(const std::string &dir)
{
    std::vector<std::string> out;
    // The iterator does not descend into linked folders by default. fs::relative() resolves links,
    // so one leading to an existing folder is recorded as the place it leads to, for example
    // ../../outside; listings taken before and after a run still compare equal.
    for (const auto &e : fs::recursive_directory_iterator(dir))
        out.push_back(fs::relative(e.path(), dir).string());
    // Directory order is unspecified, so the list is sorted to make two listings comparable.
    std::sort(out.begin(), out.end());
    return out;
}

/* A throwaway key pair made by the openssl tool in dir. */
struct Keys {
    std::string priv, pub;
};

// Returns paths, not key contents: stem "maker" gives maker.key and maker.pub in dir, which tests
// can also name relative to that folder. The public key is derived from the private file, so the
// first command has to succeed before the second can.
Keys make_keys(const std::string &dir, const std::string &stem)
{
    Keys k{dir + "/" + stem + ".key", dir + "/" + stem + ".pub"};
    EXPECT_EQ(kxtest::run_command("openssl genpkey -algorithm EC -pkeyopt "
                                  "ec_paramgen_curve:P-256 -out '" + k.priv + "'"),
              0);
    EXPECT_EQ(kxtest::run_command("openssl pkey -in '" + k.priv + "' -pubout -out '" + k.pub + "'"),
              0);
    return k;
}

// GoogleTest builds a new fixture for each test, so no test sees another's files. at() gives the
// path the test itself uses, while vpk() changes into the folder it is given, so tool arguments
// can be plain relative names.
class VpkTest : public ::testing::Test {
  protected:
    kxtest::ScratchDir dir{"vpk"};
    std::string at(const std::string &rel) const { return dir.path() + "/" + rel; }
};

/* ---- layout ----------------------------------------------------------------- */

TEST_F(VpkTest, TwoFilesMakeTheDocumentedLayout)
{
    // Payloads of 3, 5 and 0 bytes make the offsets easy to follow and include the case of a
    // header with nothing after it.
    kxtest::write_file(at("a.bin"), "abc");
    kxtest::write_file(at("b.bin"), "hello");
    kxtest::write_file(at("empty.bin"), "");
    std::string out;
    ASSERT_EQ(vpk(dir.path(), "-c a.bin b.bin empty.bin", &out), 0) << out;
    EXPECT_NE(out.find("Create VPK command = cat  a.bin.vpk b.bin.vpk empty.bin.vpk > "
                       "KXS5210_firmware.vpk"),
              std::string::npos)
        << out;
    // This is the well-known MD5 of "abc", which ties the printed digest to a fixed value instead
    // of to the code under test.
    EXPECT_NE(out.find("HASH : 900150983cd24fb0d6963f7d28e17f72"), std::string::npos);

    std::string pkg = kxtest::read_file(at(VPK_PACKAGE_NAME));
    // Three headers of 156 bytes and 8 payload bytes make 476. The second header starts at 156 + 3
    // = 159 and the third at 159 + 156 + 5 = 320.
    ASSERT_EQ(pkg.size(), 320u + 156u);
    /* a at 0 (payload 156), b at 159 (payload 315), empty at 320 */
    const struct {
        size_t offset;
        const char *name;
        const std::string payload;
    } want[] = {{0, "a.bin", "abc"}, {159, "b.bin", "hello"}, {320, "empty.bin", ""}};
    for (const auto &w : want) {
        SCOPED_TRACE(w.name);
        // The explicit length of 8 keeps the NUL at the end of the stored magic in the comparison;
        // without it the string would stop at 7 characters.
        EXPECT_EQ(pkg.substr(w.offset, 8), std::string("VPK5210\0", 8));
        EXPECT_EQ(kx::get_le32(std::span(reinterpret_cast<const uint8_t *>(pkg.data()), pkg.size()),
                               w.offset + 8),
                  w.payload.size());
        EXPECT_EQ(pkg.substr(w.offset + 12, 16), md5_of(w.payload));
        std::string name_field = pkg.substr(w.offset + 28, 128);
        // The whole field is compared, not just the name, so stray bytes after the terminator
        // would fail the test.
        EXPECT_EQ(name_field, std::string(w.name) + std::string(128 - strlen(w.name), '\0'));
        EXPECT_EQ(pkg.substr(w.offset + 156, w.payload.size()), w.payload);
    }
    /* the empty file's digest is MD5 of the empty message, as md5sum says */
    std::string sum;
    kxtest::run_command("md5sum '" + at("empty.bin") + "'", &sum);
    EXPECT_EQ(sum.substr(0, 32), "d41d8cd98f00b204e9800998ecf8427e");
    /* the sub-package files are gone; no shell ran for them */
    EXPECT_FALSE(fs::exists(at("a.bin.vpk")));
    EXPECT_FALSE(fs::exists(at("b.bin.vpk")));

    /* listing: a third header of size 0 is followed by nothing more */
    ASSERT_EQ(vpk(dir.path(), "-t " VPK_PACKAGE_NAME, &out), 0) << out;
    EXPECT_NE(out.find("\nPACKAGE  2 \nSTART OFFSET : 320\nFILE NAME : empty.bin\n"),
              std::string::npos)
        << out;
}

TEST_F(VpkTest, UsageAndShortFiles)
{
    // The expected status separates a command line that cannot be used (2) from a run that failed
    // (1); asking for help is a success (0).
    const struct {
        std::string args;
        int status;
        std::vector<std::string> says;
    } cases[] = {
        {"-x", 2, {"VPK(Korvex Program pacKage) v0.1", "Usage: "}},
        {"", 2, {"Usage: "}},
        {"-h", 0, {"  -t                list the contents of a package"}},
        {"-t short.bin", 1, {"## VPK INFORMATION", "## Don't exist a upgrade file into short.bin",
                             "Usage: "}},
        {"-t missing.vpk", 1, {"## Don't exist a upgrade file into missing.vpk"}},
        {"-c -m TOOLONGMAGIC a.bin", 2, {"MAGICODE longer than 8"}},
        {"-c nothere.bin", 1, {"source file open error", "no package made"}},
    };
    // At 100 bytes the file is shorter than one 156-byte header, so it holds no sub-package at
    // all.
    kxtest::write_file(at("short.bin"), std::string(100, 'x'));
    kxtest::write_file(at("a.bin"), "abc");
    for (const auto &c : cases) {
        SCOPED_TRACE("vpk " + c.args);
        std::string out;
        EXPECT_EQ(vpk(dir.path(), c.args, &out), c.status) << out;
        for (const std::string &s : c.says)
            EXPECT_NE(out.find(s), std::string::npos) << out;
    }
    // Checked once after all the cases, since two of them ask for a package with -c and neither
    // may leave one.
    EXPECT_FALSE(fs::exists(at(VPK_PACKAGE_NAME)));
}

TEST_F(VpkTest, AnotherMagicExtractsNothing)
{
    kxtest::write_file(at("a.bin"), "abc");
    kxtest::write_file(at("b.bin"), "hello");
    ASSERT_EQ(vpk(dir.path(), "-c a.bin b.bin"), 0);
    fs::create_directory(at("out"));
    std::string out;
    EXPECT_EQ(vpk(dir.path(), "-x -m ABCDEFG -o out " VPK_PACKAGE_NAME, &out), 1);
    // The same message has to appear twice, once for each sub-package: a mismatch in the first
    // must not stop the tool from looking at the second. The second search starts one character
    // on, so it cannot find the first message again.
    size_t first = out.find("MAGICODE invalide[VPK5210:ABCDEFG]");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("MAGICODE invalide[VPK5210:ABCDEFG]", first + 1), std::string::npos);
    EXPECT_TRUE(tree(at("out")).empty());
}

/* ---- round trip ------------------------------------------------------------- */

TEST_F(VpkTest, RandomImagesRoundTripSignedAndChecked)
{
    Keys keys = make_keys(dir.path(), "maker");
    // A fixed seed makes a failure repeatable with the same payloads.
    std::mt19937 rng(20260101);
    fs::create_directories(at("img/boot"));
    // Sizes 1023, 1024 and 1025 lie on either side of the 1024-byte digest block. 700001 is 683
    // full blocks and 609 bytes, so it covers a long run with a partial end, and 0 covers an empty
    // file, here with folders in its name.
    const struct {
        const char *name;
        size_t size;
    } images[] = {{"2ndboot.bin", 1}, {"u-boot.img", 1023}, {"uImage", 1024},
                  {"ramdisk.gz", 1025}, {"userfs.img", 700001}, {"img/boot/zero.bin", 0}};
    std::string args = "-c -s maker.key";
    std::vector<std::string> payloads;
    for (const auto &img : images) {
        payloads.push_back(random_bytes(rng, img.size));
        kxtest::write_file(at(img.name), payloads.back());
        args += std::string(" ") + img.name;
    }
    std::string out;
    ASSERT_EQ(vpk(dir.path(), args, &out), 0) << out;
    ASSERT_TRUE(fs::exists(at(VPK_PACKAGE_NAME ".sig")));

    /* the signature is the one the openssl tool makes and checks */
    EXPECT_EQ(kxtest::run_command("openssl dgst -sha256 -verify '" + keys.pub + "' -signature '" +
                                  at(VPK_PACKAGE_NAME ".sig") + "' '" + at(VPK_PACKAGE_NAME) +
                                  "'"),
              0);

    ASSERT_EQ(vpk(dir.path(), "-t -k maker.pub " VPK_PACKAGE_NAME, &out), 0) << out;
    // The expected offset is kept by the test itself: each step adds a header and a payload,
    // giving 0, 157, 1336, 2516, 3697 and 703854.
    size_t offset = 0;
    for (size_t i = 0; i < std::size(images); i++) {
        char line[200];
        snprintf(line, sizeof(line), "\nPACKAGE %2zu \nSTART OFFSET : %zu\nFILE NAME : %s\n", i,
                 offset, images[i].name);
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
        offset += KX_PKG_HEADER_SIZE + images[i].size;
    }

    // The last image is stored under its path img/boot/zero.bin, so the matching folders are made
    // under out before extraction.
    fs::create_directories(at("out/img/boot"));
    ASSERT_EQ(vpk(dir.path(), "-x -m VPK5210 -k maker.pub -o out " VPK_PACKAGE_NAME, &out), 0)
        << out;
    for (size_t i = 0; i < std::size(images); i++)
        EXPECT_EQ(kxtest::read_file(at(std::string("out/") + images[i].name)), payloads[i])
            << images[i].name;
    std::vector<std::string> want = {"2ndboot.bin", "img",        "img/boot",  "img/boot/zero.bin",
                                     "ramdisk.gz",  "u-boot.img", "userfs.img", "uImage"};
    // Sorting uses byte order, in which "uImage" comes before "userfs.img", unlike in the list as
    // written; tree() sorts the same way.
    std::sort(want.begin(), want.end());
    // Comparing the complete tree also shows that no temporary file stayed behind.
    EXPECT_EQ(tree(at("out")), want);

    /* a package the openssl tool signed checks in vpk too */
    ASSERT_EQ(kxtest::run_command("openssl dgst -sha256 -sign '" + keys.priv + "' -out '" +
                                  at("copy.vpk.sig") + "' '" + at(VPK_PACKAGE_NAME) + "'"),
              0);
    // The package is copied under a new name beside a signature made for the original. EC
    // signatures normally differ from run to run, so the test asks whether this one checks instead
    // of comparing its bytes with the tool's.
    fs::copy_file(at(VPK_PACKAGE_NAME), at("copy.vpk"));
    EXPECT_EQ(vpk(dir.path(), "-t -k maker.pub copy.vpk", &out), 0) << out;
}

/* ---- hostile packages ------------------------------------------------------- */

TEST_F(VpkTest, HostilePackagesAreRefusedWithNothingWrittenOutside)
{
    Keys keys = make_keys(dir.path(), "maker");
    Keys other = make_keys(dir.path(), "other");
    fs::create_directories(at("outside"));
    // The scratch folder differs between runs, so the absolute name has to be built here; it
    // points into the folder that must stay empty.
    std::string outside_abs = at("outside/abs.img");

    // A valid sub-package goes first in most cases, so that the refusal comes from the bad one
    // behind it.
    std::string good = sub_package("u-boot.img", "good image");
    // Eleven is one more than KX_PKG_MAX, with each sub-package valid on its own, so only the
    // count can be at fault.
    std::string eleven;
    for (int i = 0; i < 11; i++)
        eleven += sub_package("img" + std::to_string(i), "x");
    // The digest is taken from "good image" while the payload stored is "evil image". Both have 10
    // bytes, so size and layout are right and only the MD5 differs.
    std::string flipped = "good image";
    std::string bad_digest = sub_package("uImage", "evil image", VPK_DEFAULT_MAGIC, -2, &flipped);

    enum class Sig { Good, None, OtherKey, Tampered };
    // The text in says names the particular refusal, so a case does not pass merely because some
    // other check stopped the package.
    const struct {
        const char *why;
        std::string package;
        Sig sig;
        const char *says;
    } cases[] = {
        {"a name that climbs", good + sub_package("../outside/evil.img", "evil"), Sig::Good,
         "refused"},
        {"a name that climbs inside", good + sub_package("sub/../../outside/evil.img", "evil"),
         Sig::Good, "refused"},
        {"an absolute name", good + sub_package(outside_abs, "evil"), Sig::Good, "absolute name"},
        {"a name through a symbolic link", good + sub_package("link/evil.img", "evil"), Sig::Good,
         "source file open error"},
        {"a name onto a symbolic link", good + sub_package("trap.img", "evil"), Sig::Good,
         "source file open error"},
        {"a negative size", good + sub_package("uImage", "", VPK_DEFAULT_MAGIC, -1), Sig::Good,
         "negative size"},
        {"a size past the end", good + sub_package("uImage", "short", VPK_DEFAULT_MAGIC, 4096),
         Sig::Good, "runs past the end"},
        {"eleven sub-packages", eleven, Sig::Good, "more than 10 sub-packages"},
        {"a bad digest", good + bad_digest, Sig::Good, "HASH ERROR!!! REMOVE FILE!"},
        {"no signature", good, Sig::None, "SIGNATURE ERROR"},
        {"a signature by another key", good, Sig::OtherKey, "SIGNATURE ERROR"},
        {"a package changed after signing", good, Sig::Tampered, "SIGNATURE ERROR"},
        {"a name without terminator", good + sub_package(std::string(128, 'n'), "x"), Sig::Good,
         "without its terminator"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // Each case gets its own folder, so what one extracts cannot hide or cause a change in the
        // next.
        std::string case_dir = at("case" + std::to_string(n++));
        fs::create_directories(case_dir + "/out");
        // A relative link target counts from the folder holding the link, so from case0/out the
        // two steps up reach the scratch folder and its "outside".
        fs::create_directory_symlink("../../outside", case_dir + "/out/link");
        // The target does not exist. A write that followed this link would create it in "outside",
        // where the check at the end of the loop would find it.
        fs::create_symlink("../../outside/trap-target.img", case_dir + "/out/trap.img");
        std::string pkg = case_dir + "/fw.vpk";
        kxtest::write_file(pkg, c.package);
        std::string sig_cmd;
        // Malformed packages are signed with the right key on purpose: the signature then checks,
        // and the refusal has to come from the checks on the package itself.
        if (c.sig == Sig::Good || c.sig == Sig::Tampered)
            sig_cmd = keys.priv;
        else if (c.sig == Sig::OtherKey)
            sig_cmd = other.priv;
        // With no key chosen nothing is signed, which leaves the package without a .sig file for
        // the Sig::None case.
        if (!sig_cmd.empty()) {
            std::string err;
            ASSERT_EQ(vpk_sign_file(pkg.c_str(), sig_cmd.c_str(), (pkg + ".sig").c_str(), err), 0)
                << err;
        }
        // The last payload byte is replaced after signing, turning "good image" into "good imagX".
        // Length and header stay the same, so the file still reads as a well-formed package.
        if (c.sig == Sig::Tampered)
            kxtest::write_file(pkg, c.package.substr(0, c.package.size() - 1) + "X");

        std::vector<std::string> before = tree(case_dir + "/out");
        std::string out;
        EXPECT_EQ(vpk(case_dir, "-x -k '" + keys.pub + "' -o out fw.vpk", &out), 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        /* the good neighbour may land; nothing else, and nothing outside */
        std::vector<std::string> after = tree(case_dir + "/out");
        // Whether the good image was extracted depends on when the package was refused, so it is
        // taken out of the comparison. The remaining entries have to be the two links that were
        // there before.
        after.erase(std::remove(after.begin(), after.end(), "u-boot.img"), after.end());
        EXPECT_EQ(after, before);
        // This runs in each case, so a file that escapes is reported under the trace of the case
        // that wrote it.
        EXPECT_TRUE(tree(at("outside")).empty());
    }
    EXPECT_FALSE(fs::exists(outside_abs));
}

TEST_F(VpkTest, ABadPayloadLeavesTheOlderFileAsItWas)
{
    // Again two texts of equal length, 9 bytes each, so that only the digest can reject the
    // payload.
    std::string flipped = "new image";
    kxtest::write_file(at("fw.vpk"),
                       sub_package("uImage", "bad image", VPK_DEFAULT_MAGIC, -2, &flipped));
    fs::create_directory(at("out"));
    kxtest::write_file(at("out/uImage"), "the image that was there");
    std::string out;
    // No -k is given, so the package needs no signature and the run gets as far as the payload's
    // digest.
    EXPECT_EQ(vpk(dir.path(), "-x -o out fw.vpk", &out), 1);
    EXPECT_NE(out.find("HASH ERROR!!! REMOVE FILE!"), std::string::npos) << out;
    EXPECT_EQ(kxtest::read_file(at("out/uImage")), "the image that was there");
    // The older file must be the only entry: the rejected payload's temporary file has to be gone
    // as well.
    EXPECT_EQ(tree(at("out")), std::vector<std::string>{"uImage"});
}

/* ---- special files and packages past 4 GiB ------------------------------------- */

TEST_F(VpkTest, SpecialFilesAreRefusedWithoutWaiting)
{
    // The key pair and the package made here are good, so a case that uses them can fail only over
    // the special file in its place.
    Keys keys = make_keys(dir.path(), "maker");
    kxtest::write_file(at("a.bin"), "abc");
    ASSERT_EQ(vpk(dir.path(), "-c -s maker.key a.bin"), 0);
    fs::create_directories(at("out"));
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does. A plain open would therefore hang the tool instead of failing.
    ASSERT_EQ(mkfifo(at("fifo.vpk").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(at("fifo.pub").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(at("fifo.bin").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(at("fifo.vpk.sig").c_str(), 0600), 0);
    // The package content is good and only its signature file is a FIFO, so the refusal has to
    // come from opening the signature.
    fs::copy_file(at(VPK_PACKAGE_NAME), at("nosig.vpk"));
    ASSERT_EQ(mkfifo(at("nosig.vpk.sig").c_str(), 0600), 0);
    fs::create_directory(at("folder.vpk"));

    const struct {
        const char *args;
        const char *says;
    } cases[] = {
        {"-x -k maker.pub -o out nosig.vpk", "signature nosig.vpk.sig: not a regular file"},
        {"-x -k fifo.pub -o out " VPK_PACKAGE_NAME, "key fifo.pub: not a regular file"},
        {"-x -o out fifo.vpk", "not a regular file"},
        {"-t folder.vpk", "not a regular file"},
        {"-c fifo.bin", "source file open error!! (fifo.bin: not a regular file)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        /* a tool that waits on a FIFO is stopped by timeout (status 124) */
        int status = kxtest::run_command("cd '" + dir.path() + "' && timeout 60 '" + vpk_bin() +
                                             "' " + c.args,
                                         &out);
        // Status 1 is the tool's own refusal; a run stopped by timeout gives 124 and fails here.
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    EXPECT_TRUE(tree(at("out")).empty());
}

/* A sparse file holding sub-package headers at the given offsets (the
 * payloads between them read as zeros), ending after the last payload. */
void sparse_package(const std::string &path, const std::vector<std::pair<uint64_t, std::string>> &parts,
                    uint64_t size)
{
    // A fatal assertion returns from the function it stands in, which has to be void. A failure
    // here is recorded but does not by itself stop the calling test.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The parts are written in order at their own offsets, so where two overlap the later one
    // wins.
    for (const auto &[offset, bytes] : parts)
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(bytes.size()));
    // Setting the length extends the file with a hole when size lies past the last part written.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
}

TEST_F(VpkTest, OffsetsPastFourGibAreRefusedOnReadingAndMaking)
{
    /* Two sub-packages of the largest size put a third header at 4 GiB + 310,
     * which a 32-bit offset would name as 310: inside the first payload,
     * where a hidden header waits. */
    const uint64_t big = INT32_MAX;
    // 156 + 2147483647 puts the second header at 2147483803, and twice that puts the third at
    // 4294967606, which is 4294967296 + 310.
    const uint64_t second = KX_PKG_HEADER_SIZE + big;
    const uint64_t third = 2 * second;
    ASSERT_EQ(third, (1ull << 32) + 310);
    std::string head = sub_package("a.img", "");
    std::string hidden = sub_package("hidden.img", "evil");
    // Overwrites the size field at byte 8 of an encoded header. The string is taken by value, so
    // head itself keeps its size of 0.
    auto with_size = [&](std::string h, uint32_t size) {
        kx::put_le32(std::span(reinterpret_cast<uint8_t *>(h.data()), h.size()), 8, size);
        return h;
    };
    std::string last = sub_package("c.img", "ok");
    // The hidden sub-package lies at 310, inside the first payload that begins at 156. A reader
    // that cut the third offset to 32 bits would land exactly on it and find a valid header. The
    // file ends with the last payload, so no size runs past the end and only the offset is out of
    // range.
    sparse_package(at("big.vpk"),
                   {{0, with_size(head, INT32_MAX)},
                    {310, hidden},
                    {second, with_size(sub_package("b.img", ""), INT32_MAX)},
                    {third, last}},
                   third + last.size());
    fs::create_directory(at("out"));
    std::string out;
    EXPECT_EQ(vpk(dir.path(), "-t big.vpk", &out), 1) << out;
    // The full offset has to be printed; a truncated one would read 310.
    EXPECT_NE(out.find("sub-package 2 at offset 4294967606 lies past the 4 GiB"), std::string::npos)
        << out;
    // The hidden name would appear in the listing if the offset had wrapped.
    EXPECT_EQ(out.find("hidden.img"), std::string::npos) << out;
    EXPECT_EQ(vpk(dir.path(), "-x -o out big.vpk", &out), 1) << out;
    EXPECT_NE(out.find("nothing extracted"), std::string::npos) << out;
    EXPECT_TRUE(tree(at("out")).empty());

    /* The same two largest inputs and a third: refused before anything is
     * written (the inputs are sparse; nothing of them is read). */
    for (const char *name : {"a.img", "b.img"}) {
        int fd = open(at(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // INT32_MAX is the largest length the signed size field can store, so each of these two
        // inputs is acceptable by itself and only their sum pushes c.img out of range.
        ASSERT_EQ(ftruncate(fd, INT32_MAX), 0);
        close(fd);
    }
    kxtest::write_file(at("c.img"), "ok");
    EXPECT_EQ(vpk(dir.path(), "-c a.img b.img c.img", &out), 1) << out;
    EXPECT_NE(out.find("c.img would start at offset 4294967606, past the 4 GiB"), std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(at(VPK_PACKAGE_NAME)));
    // Neither the package nor the first sub-package file may exist, which shows that the offsets
    // were worked out before any output was made.
    EXPECT_FALSE(fs::exists(at("a.img.vpk")));
    /* one byte more than a sub-package holds */
    int fd = open(at("a.img").c_str(), O_WRONLY);
    // 2147483648 is INT32_MAX + 1. The long long constant is needed because the value does not fit
    // an int.
    ASSERT_EQ(ftruncate(fd, 1ll << 31), 0);
    close(fd);
    EXPECT_EQ(vpk(dir.path(), "-c a.img", &out), 1) << out;
    EXPECT_NE(out.find("more than a sub-package holds"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(at("a.img.vpk")));
}

TEST_F(VpkTest, APackageTooLargeToBeOneIsRefusedBeforeItsSignatureIsChecked)
{
    /* 5 GiB (sparse): two sub-packages of the largest size put the third
     * header past the 4 GiB a package addresses. Its signature is junk, so
     * a check of the signature first would answer with a signature error
     * (after reading all 5 GiB); the headers alone refuse it. */
    make_keys(dir.path(), "maker");
    // The braces make the sum 64-bit; added as int it would overflow.
    const uint64_t second = KX_PKG_HEADER_SIZE + uint64_t{INT32_MAX};
    // Only the header is built, with the largest size written over its stored 0; the payload it
    // claims is the hole in the sparse file.
    auto largest = [](const char *name) {
        std::string h = sub_package(name, "");
        kx::put_le32(std::span(reinterpret_cast<uint8_t *>(h.data()), h.size()), 8, INT32_MAX);
        return h;
    };
    // 5 GiB is well past the end of the third header at 4294967606 + 156, so all three headers can
    // be read and both large payloads fit inside the file.
    sparse_package(at("huge.vpk"),
                   {{0, largest("a.img")}, {second, largest("b.img")}, {2 * second, sub_package("c.img", "")}},
                   5ull << 30);
    kxtest::write_file(at("huge.vpk.sig"), "not a signature");
    fs::create_directory(at("out"));
    // Listing and extracting are both tried with -k, since each has to refuse the package from its
    // headers before it turns to the signature.
    for (const char *action : {"-t", "-x -o out"}) {
        SCOPED_TRACE(action);
        std::string out;
        EXPECT_EQ(vpk(dir.path(), std::string(action) + " -k maker.pub huge.vpk", &out), 1) << out;
        EXPECT_NE(out.find("sub-package 2 at offset 4294967606 lies past the 4 GiB"), std::string::npos)
            << out;
        EXPECT_NE(out.find("## BAD PACKAGE huge.vpk: nothing extracted"), std::string::npos) << out;
        // Finding no mention of a signature is what proves the order; the exit status would be 1
        // for a signature error as well.
        EXPECT_EQ(out.find("SIGNATURE"), std::string::npos) << out;
    }
    EXPECT_TRUE(tree(at("out")).empty());
}

} // namespace
