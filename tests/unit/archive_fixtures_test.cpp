// Every member of the real archives in the shared fixtures, decoded and compared with the
// manifest's size, CRC-16 and SHA-256.
#include <gtest/gtest.h>

#include <ctime>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <strings.h>

#include "archive/lzh.h"
#include "archive_support.h"
#include "host/host.h"

using namespace archive_test;

namespace {

std::string fixture_dir() {
  // The shared data lies beside the source tree; a user's clone has none.
  std::string dir = std::string(VORLE_SOURCE_DIR) + "/../shared/fixtures/lzh";
  return std::ifstream(dir + "/manifest.tsv") ? dir : "";
}

struct Row {
  int index;
  std::string method, crc16, sha256, name;
  uint32_t size;
};

std::map<std::string, std::vector<Row>> read_manifest(const std::string& dir) {
  std::map<std::string, std::vector<Row>> out;
  std::ifstream in(dir + "/manifest.tsv");
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string archive, index, size;
    Row r;
    std::getline(f, archive, '\t');
    std::getline(f, index, '\t');
    std::getline(f, r.method, '\t');
    std::getline(f, size, '\t');
    std::getline(f, r.crc16, '\t');
    std::getline(f, r.sha256, '\t');
    std::getline(f, r.name);
    r.index = std::stoi(index);
    r.size = static_cast<uint32_t>(std::stoul(size));
    out[archive].push_back(r);
  }
  return out;
}

bool decodes(const std::string& method) {
  return lzh_method_index(method.c_str()) >= 0;
}

std::string last_component(const std::string& path) {
  size_t p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

// The reference lister shows DOS names in lower case and control bytes as "?".
bool same_name(std::string a, const std::string& b) {
  for (char& c : a)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Reads the current member to its end with varying request sizes (1 byte among them).
Bytes read_member(LzhReader& r) {
  static const size_t kSizes[] = {1, 3, 8192, 65536, 100, 8191, 1};
  Bytes out;
  for (size_t i = 0;; i++) {
    size_t want = kSizes[i % std::size(kSizes)];
    size_t at = out.size();
    out.resize(at + want);
    size_t got = r.read(out.data() + at, want);
    out.resize(at + got);
    if (got < want) break;
  }
  return out;
}

char hex4[8];
const char* crc_text(uint16_t v) {
  std::snprintf(hex4, sizeof hex4, "%04x", v);
  return hex4;
}

// Checks one archive's members against its manifest rows; counts the members decoded and
// gathers their methods.
void check_archive(const std::string& dir, const std::string& archive,
                   const std::vector<Row>& rows, int& decoded, std::set<std::string>& methods) {
  std::string path = dir + "/" + archive;
  int fd = host::open_read(path.c_str());
  ASSERT_GE(fd, 0);
  FdSource src(fd);
  LzhReader reader(src, arc_host(), archive.c_str());
  reader.data_check = true;
  reader.start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool got = false;
    std::string message;
    TrapId id = trapped([&] { got = reader.next(); }, &message);
    if (!decodes(row.method)) {
      EXPECT_EQ(id, err_unknown_method);
      EXPECT_EQ(message, archive + "/" + last_component(row.name) + "は未知の方法 \"" +
                             row.method + "\" で圧縮されています\n");
      continue;
    }
    ASSERT_EQ(id, nullptr) << message;
    ASSERT_TRUE(got);
    const LzhHeader& h = reader.header();
    EXPECT_EQ(std::string(h.method), row.method);
    EXPECT_EQ(h.original_size, row.size);
    EXPECT_TRUE(same_name(h.name, last_component(row.name))) << h.name;
    EXPECT_STREQ(crc_text(h.data_crc), row.crc16.c_str());
    Bytes data;
    id = trapped([&] { data = read_member(reader); });
    if (row.sha256 == "-") {
      // A damaged member: whatever it decodes to, it ends at its size or with an error.
      EXPECT_TRUE(id == err_crc || id == err_archive_broken ||
                  (id == nullptr && data.size() == row.size));
      continue;
    }
    ASSERT_EQ(id, nullptr) << trap_message();
    EXPECT_EQ(data.size(), row.size);
    EXPECT_STREQ(crc_text(crc16(data.data(), data.size())), row.crc16.c_str());
    EXPECT_EQ(sha256_hex(data.data(), data.size()), row.sha256);
    decoded++;
    methods.insert(row.method);
  }
  bool more = true;
  EXPECT_EQ(trapped([&] { more = reader.next(); }), nullptr);
  EXPECT_FALSE(more) << "members beyond the manifest";
  host::close(fd);
}

TEST(ArchiveFixtures, EveryMemberMatchesTheManifest) {
  std::string dir = fixture_dir();
  if (dir.empty()) GTEST_SKIP() << "shared LZH fixtures not present";
  auto manifest = read_manifest(dir);
  ASSERT_FALSE(manifest.empty());
  int decoded = 0;
  std::set<std::string> methods;
  for (const auto& [archive, rows] : manifest) {
    SCOPED_TRACE(archive);
    check_archive(dir, archive, rows, decoded, methods);
  }
  EXPECT_GE(decoded, 38);
  // Every method of the table that a real archive here uses, the 32 and 64 KB windows among them.
  for (const char* m : {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-", "-lh6-", "-lh7-",
                        "-lz4-", "-lz5-"})
    EXPECT_EQ(methods.count(m), 1u) << m;
}

// Extraction reads a member a second time: rewinding restarts it from a fresh decoder.
TEST(ArchiveFixtures, RewindDeliversTheMemberAgain) {
  std::string dir = fixture_dir();
  if (dir.empty()) GTEST_SKIP() << "shared LZH fixtures not present";
  for (const char* name : {"lha213/lh5.lzh", "lharc113/lh1.lzh", "larc333/lz5.lzs",
                           "unlha32/lh2.lzh", "unlha32/lh3.lzh", "lha_amiga_122/lh4.lzh",
                           "lha_unix114i/h1_lh6.lzh", "lha_unix114i/h2_lh7.lzh"}) {
    SCOPED_TRACE(name);
    int fd = host::open_read((dir + "/" + name).c_str());
    ASSERT_GE(fd, 0);
    FdSource src(fd);
    LzhReader reader(src, arc_host(), name);
    reader.data_check = true;
    reader.start();
    ASSERT_TRUE(reader.next());
    Bytes first = read_member(reader);
    reader.rewind();
    unsigned char part[100];
    reader.read(part, sizeof part);  // a partial read, then rewind again
    reader.rewind();
    Bytes second = read_member(reader);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.size(), reader.header().original_size);
    host::close(fd);
  }
}

// Not a correctness test: the long -lh5- member's decoding rate, printed for the record.
TEST(ArchiveFixtures, LongMemberDecodeRate) {
  std::string dir = fixture_dir();
  if (dir.empty()) GTEST_SKIP() << "shared LZH fixtures not present";
  int fd = host::open_read((dir + "/lha213/lh5_long.lzh").c_str());
  ASSERT_GE(fd, 0);
  FdSource src(fd);
  LzhReader reader(src, arc_host(), "lh5_long.lzh");
  reader.start();
  std::clock_t t0 = std::clock();
  size_t total = 0;
  for (int round = 0; round < 8; round++) {
    reader.rewind();
    if (round == 0) {
      reader.start();
      ASSERT_TRUE(reader.next());
    }
    unsigned char buf[4096];
    size_t got;
    while ((got = reader.read(buf, sizeof buf)) > 0) total += got;
  }
  double s = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
  EXPECT_EQ(total, 8u * 1241658u);
  std::printf("lh5: %.1f MB/s\n", total / s / 1e6);
  host::close(fd);
}

}  // namespace
