// A guard around every run of the suite: what a test must never change on
// the machine (/dev/null, /dev/zero, / and /tmp) is read before the tests
// and again after them, and the run fails when it changed, whatever the
// test asserted. A stand-in that removed or replaced a path it was handed
// would otherwise break the machine and pass.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

struct Seen {
  std::string path;
  bool there = false;
  mode_t mode = 0;
  uid_t owner = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

Seen seen(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return {path};
  }
  return {path, true, st.st_mode, st.st_uid, st.st_rdev, st.st_ino};
}

class MachineGuard : public ::testing::Environment {
public:
  void SetUp() override {
    for (const char* path : {"/dev/null", "/dev/zero", "/", "/tmp"}) {
      before_.push_back(seen(path));
    }
  }
  void TearDown() override {
    for (const Seen& b : before_) {
      const Seen a = seen(b.path);
      EXPECT_TRUE(a.there == b.there && a.mode == b.mode && a.owner == b.owner &&
                  a.device == b.device && a.inode == b.inode)
          << b.path << " changed during the tests: mode " << std::oct << b.mode << " -> " << a.mode
          << std::dec << ", owner " << b.owner << " -> " << a.owner;
    }
  }

private:
  std::vector<Seen> before_;
};

// Registered before main runs the tests.
[[maybe_unused]] ::testing::Environment* const kGuard =
    ::testing::AddGlobalTestEnvironment(new MachineGuard);

} // namespace
