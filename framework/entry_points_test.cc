// The entry points seen from the host: every default of a plug-in that replaces only Start,
// PLUGTYPE's steps, destruction and what happens to an exception.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/testing/test_plugin.h"
#include "hostapi/slothost.h"
#include "hostlib/testing/recording_host.h"

namespace slothost {
namespace {

using host::HostCall;
using host::RecordingHost;
using testing::Instance;
using testing::ScopedPluginMaker;
using testing::TestPlugin;
using Kind = HostCall::Kind;

constexpr HostHandle kHandle = 0x00C0FFEE;

// A plug-in with a client module and texts of a test's choosing, that tells the host through
// log lines when Start and Created run.
class NamedPlugin : public Plugin {
 public:
  // The file name and extra text are copied, but `pluginName` is kept as a bare pointer: it must
  // outlive the plug-in, and null means that the plug-in has no name.
  NamedPlugin(HostHandle h, int16_t startResult, std::string clientFile, std::string extra,
              const char* pluginName)
      : Plugin(h),
        startResult_(startResult),
        clientFile_(std::move(clientFile)),
        extra_(std::move(extra)),
        pluginName_(pluginName) {}

  int16_t Start() override {
    HostLog(handle(), "Start");
    return startResult_;
  }
  void Created() override { HostLog(handle(), "Created"); }
  // Counts its calls because PLUGTYPE asks twice for a name that exists, first to test for null
  // and then to fetch the text, once when it is null, and not at all for kind 3.
  const char* PluginName() override {
    ++pluginNameCalls;
    return pluginName_;
  }
  const char* ClientFileName() override { return clientFile_.c_str(); }
  // Copies without a limit into the 256-byte array of FillTypeName, so a test's extra text must
  // stay below 256 characters.
  void ExtraName(char* buffer) override { std::strcpy(buffer, extra_.c_str()); }

  int pluginNameCalls = 0;

 private:
  int16_t startResult_;
  std::string clientFile_;
  std::string extra_;
  const char* pluginName_;
};

// Sets up the recording host before the test body runs, so that the log, register and release
// calls made by the entry points can be examined afterwards.
class EntryPointsTest : public ::testing::Test {
 protected:
  // PLUGTYPE with the default test plug-in; returns the registered instance.
  Plugin* Type(HostHandle h = kHandle) {
    char name[256];
    // The default test plug-in's Start gives this result, of kind 3. A test may install another
    // maker first, but the plug-in made must answer the same here.
    EXPECT_EQ(PLUGTYPE(h, name), 0x1003);
    // The test does not own the result through a smart pointer; PLUGDESTROY deletes it.
    return Instance(h);
  }

  RecordingHost host_;
};

// PLUGUNIQUE has no handle and reads nothing from the block, so a null block and a host without
// instances are both fine.
TEST_F(EntryPointsTest, UniqueAnswersOneForAnyBlockBeforeAnyInstance) {
  const uint8_t block[12] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(PLUGUNIQUE(block), 1);
  EXPECT_EQ(PLUGUNIQUE(nullptr), 1);
  EXPECT_TRUE(host_.calls().empty());
}

// The expected values are the base's answers, which the entry points also give when an operation
// throws or no instance is found.
TEST_F(EntryPointsTest, EveryDefaultThroughTheExports) {
  Plugin* plugin = Type();
  ASSERT_NE(plugin, nullptr);
  // Drops what PLUGTYPE caused, so that the check for an empty call list covers the defaults
  // alone.
  host_.Clear();

  char first[16] = "first", second[16] = "second";
  char company[256] = "company", internal[256] = "", version[256] = "", description[256] = "";
  const uint8_t command[] = {6, 1, 0, 0, 0};
  const uint8_t broadcast[] = {9};
  struct Case {
    const char* entry;
    std::function<long()> call;
    long expected;
  };
  const Case cases[] = {
      {"PLUGPROCESS", [] { return PLUGPROCESS(kHandle); }, 0},
      {"PLUGDIALOG", [] { return PLUGDIALOG(kHandle, 7); }, 2},
      {"PLUGBUTTON", [] { return PLUGBUTTON(kHandle, 7); }, 1},
      {"PLUGDATA", [] { return PLUGDATA(kHandle, 7, 70000); }, 0},
      {"PLUGMOUSE", [] { return PLUGMOUSE(kHandle, 1, 2, 3); }, 1},
      {"PLUGDLLSIZE", [] { return static_cast<long>(PLUGDLLSIZE(kHandle)); }, 0},
      {"PLUGNEXTDLL", [&] { return PLUGNEXTDLL(kHandle, first, 16, second, 16); }, 0},
      {"PLUGDLLVERIFY",
       [&] { return PLUGDLLVERIFY(kHandle, 1, nullptr, company, internal, version, description); },
       1},
      {"PLUGCOMMAND", [&] { return PLUGCOMMAND(kHandle, command, sizeof command); }, 2},
      {"PLUGBROADCAST", [&] { return PLUGBROADCAST(kHandle, broadcast, 1); }, 1},
      {"PLUGRECEIVE", [] { return PLUGRECEIVE(kHandle, 1, 2, 3); }, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.entry;
  }
  // These three return nothing, so the checks after them for host calls and the roster are what
  // tests them.
  PLUGACTIVATE(kHandle, 1);
  PLUGPAINT(kHandle, 1, 2, 3);
  PLUGRESIZE(kHandle, 1, 2);

  // The defaults ask nothing of the host, write nothing and keep the roster empty.
  EXPECT_TRUE(host_.calls().empty()) << host_.Dump();
  EXPECT_STREQ(first, "first");
  EXPECT_STREQ(second, "second");
  // PLUGDLLVERIFY answers 1 both for a null record and for a file without version information.
  // Only the second leaves the buffers alone, so this unchanged text tells the two apart.
  EXPECT_STREQ(company, "company");
  EXPECT_EQ(plugin->roster().count(), 0u);
  // None of the defaults may replace or drop the registered instance.
  EXPECT_EQ(Instance(kHandle), plugin);
  PLUGDESTROY(kHandle);
}

TEST_F(EntryPointsTest, TypeFillsTheBufferByKindAndReturnsStartsResult) {
  struct Case {
    int16_t start;
    const char* clientFile;
    const char* extra;
    const char* pluginName;
    // Holds terminators inside the text, so the table uses std::string literals; a conversion from
    // a plain character pointer would stop at the first one.
    std::string expected;  // the buffer's bytes up to the last terminator written
    int pluginNameCalls;
  };
  using namespace std::string_literals;
  // The kind is the result masked with 0x0FFF. So 0x1003, 0x2003 and 0xF003 are all kind 3 and
  // give the file name plus a second text, while 0x1004 is kind 4 and 0x0013 is kind 0x013, which
  // both fall to PluginName.
  const Case cases[] = {
      {0x1003, "slots.dll", "", nullptr, "slots.dll\0\0"s, 0},
      {0x2003, "slots.dll", "", nullptr, "slots.dll\0\0"s, 0},
      {static_cast<int16_t>(0xF003), "slots.dll", "", nullptr, "slots.dll\0\0"s, 0},
      {0x1003, "slots.dll", "extra", nullptr, "slots.dll\0extra\0"s, 0},
      {1, "slots.dll", "", nullptr, "\0"s, 1},
      {1, "slots.dll", "", "Slot Machine", "Slot Machine\0"s, 2},
      {0x1004, "slots.dll", "", nullptr, "\0"s, 1},
      {0x0013, "slots.dll", "", nullptr, "\0"s, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "Start result 0x" << std::hex << c.start);
    // Set by the maker during PLUGTYPE, to read the call count and compare pointers; it dangles
    // once PLUGDESTROY has run at the end of the case.
    NamedPlugin* made = nullptr;
    ScopedPluginMaker maker([&](HostHandle h) {
      return made = new NamedPlugin(h, c.start, c.clientFile, c.extra, c.pluginName);
    });
    // The host is shared by all cases, so the record of the previous one has to go before calls
    // are compared.
    host_.Clear();
    char name[300];
    std::memset(name, '#', sizeof name);

    EXPECT_EQ(PLUGTYPE(kHandle, name), c.start);

    EXPECT_EQ(std::string(name, c.expected.size()), c.expected);
    // For "slots.dll" with an empty extra text, indexes 0 to 10 are written and index 11 must keep
    // the filler.
    EXPECT_EQ(name[c.expected.size()], '#') << "wrote past the texts";
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->pluginNameCalls, c.pluginNameCalls);
    // Start and Created run before the one registration, which names the instance.
    EXPECT_EQ(host_.Kinds(kHandle), (std::vector<Kind>{Kind::kLog, Kind::kLog, Kind::kRegister}))
        << host_.Dump();
    // The kinds above cannot tell the two log lines apart; their texts show that Start came first.
    EXPECT_EQ(host_.Logs(kHandle), (std::vector<std::string>{"Start", "Created"}));
    // Compared as Plugin*, the type handed to HostRegister and the one to which the entry points
    // cast the pointer they look up.
    EXPECT_EQ(host_.CallsOf(Kind::kRegister).at(0).instance, static_cast<Plugin*>(made));
    EXPECT_EQ(Instance(kHandle), made);
    PLUGDESTROY(kHandle);
  }
}

// For kind 3 the first text may use 255 bytes: 254 characters and a terminator at index 254. That
// leaves one byte, index 255, which takes the second terminator, so "xyz" is lost entirely. Other
// kinds have the full 256 bytes and keep 255 characters.
TEST_F(EntryPointsTest, TypeWritesAtMost256Bytes) {
  const std::string longText(300, 'a');
  struct Case {
    int16_t start;
    const char* extra;
    std::string expected;
  };
  const Case cases[] = {
      // Kind 3: the first text is cut so that the second still gets its terminator.
      {0x1003, "", std::string(254, 'a') + '\0' + '\0'},
      {0x1003, "xyz", std::string(254, 'a') + '\0' + '\0'},
      {1, "", std::string(255, 'a') + '\0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ScopedPluginMaker maker([&](HostHandle h) {
      // The long text serves as client file name and as plug-in name, so the same maker covers
      // both branches. It is declared outside the loop and outlives the plug-in that points into
      // it.
      return new NamedPlugin(h, c.start, longText, c.extra, longText.c_str());
    });
    char name[400];
    std::memset(name, '#', sizeof name);
    PLUGTYPE(kHandle, name);
    EXPECT_EQ(std::string(name, 256), c.expected);
    EXPECT_EQ(name[256], '#');
    PLUGDESTROY(kHandle);
  }
}

// The 250 characters and their terminator take 251 bytes; of the 5 left, four go to the extra text
// and one to its terminator.
TEST_F(EntryPointsTest, TypeCutsTheExtraNameToWhatIsLeft) {
  const std::string file(250, 'f');
  const std::string extra(100, 'e');
  ScopedPluginMaker maker(
      [&](HostHandle h) { return new NamedPlugin(h, 0x1003, file, extra, nullptr); });
  char name[400];
  std::memset(name, '#', sizeof name);
  PLUGTYPE(kHandle, name);
  EXPECT_EQ(std::string(name, 256), file + '\0' + std::string(4, 'e') + '\0');
  EXPECT_EQ(name[256], '#');
  PLUGDESTROY(kHandle);
}

// Records the values each operation receives.
class ArgsPlugin : public TestPlugin {
 public:
  using TestPlugin::TestPlugin;
  int16_t Dialog(int16_t x) override { return Note("Dialog", {x}); }
  int16_t Data(int32_t y, int16_t x) override { return Note("Data", {y, x}); }
  int16_t Mouse(int16_t x, int16_t y, int16_t z) override { return Note("Mouse", {x, y, z}); }
  int16_t Button(int16_t x) override { return Note("Button", {x}); }
  // The two buffer pointers are left out; the sizes are enough to show the order.
  int16_t NextDll(char*, uint16_t y, char*, uint16_t w) override { return Note("NextDll", {y, w}); }
  int16_t Command(const uint8_t* bytes, uint16_t length) override {
    return Note("Command", {bytes[0], length});
  }
  int16_t Receive(int32_t x, int16_t y, int32_t z) override { return Note("Receive", {x, y, z}); }
  void Activate(int16_t x) override { Note("Activate", {x}); }
  void Paint(int16_t x, int16_t y, int32_t z) override { Note("Paint", {x, y, z}); }
  void Resize(int16_t x, int16_t y) override { Note("Resize", {x, y}); }

  // The last operation's name and its values, separated by blanks.
  std::string last;

 private:
  // The 42 differs from the defaults 0, 1 and 2, so a test that gets it back knows the operation's
  // own result came through and not a fallback. The operations without a result drop it.
  int16_t Note(const char* op, std::initializer_list<long> values) {
    last = op;
    for (long v : values) last += " " + std::to_string(v);
    return 42;
  }
};

TEST_F(EntryPointsTest, DispatchPassesValuesInOrderAndDataSwapsThem) {
  ScopedPluginMaker maker([](HostHandle h) { return new ArgsPlugin(h); });
  Type();
  // Valid because the maker above creates an ArgsPlugin for this handle.
  auto* plugin = static_cast<ArgsPlugin*>(Instance(kHandle));
  char a[4], b[4];
  const uint8_t command[] = {5, 0};
  struct Case {
    std::function<void()> call;
    std::string expected;
  };
  // Values differ within a call, so two that changed places would show. 70000 and 100000 do not
  // fit 16 bits: squeezed into an int16_t, 70000 would arrive as 4464.
  const Case cases[] = {
      {[] { EXPECT_EQ(PLUGDIALOG(kHandle, -3), 42); }, "Dialog -3"},
      {[] { EXPECT_EQ(PLUGDATA(kHandle, 5, 70000), 42); }, "Data 70000 5"},
      {[] { EXPECT_EQ(PLUGMOUSE(kHandle, 1, 2, 3), 42); }, "Mouse 1 2 3"},
      {[] { EXPECT_EQ(PLUGBUTTON(kHandle, 9), 42); }, "Button 9"},
      {[&] { EXPECT_EQ(PLUGNEXTDLL(kHandle, a, 4, b, 3), 42); }, "NextDll 4 3"},
      {[&] { EXPECT_EQ(PLUGCOMMAND(kHandle, command, 2), 42); }, "Command 5 2"},
      {[] { EXPECT_EQ(PLUGRECEIVE(kHandle, 100000, 2, -100000), 42); }, "Receive 100000 2 -100000"},
      {[] { PLUGACTIVATE(kHandle, 1); }, "Activate 1"},
      {[] { PLUGPAINT(kHandle, 1, 2, 70000); }, "Paint 1 2 70000"},
      {[] { PLUGRESIZE(kHandle, 640, 480); }, "Resize 640 480"},
  };
  for (const Case& c : cases) {
    // If a call never reached the plug-in, the text stays empty and the comparison fails.
    plugin->last.clear();
    c.call();
    EXPECT_EQ(plugin->last, c.expected);
  }
  PLUGDESTROY(kHandle);
}

// The lookup gives null and deleting null does nothing. Unlike the dispatched entry points,
// PLUGDESTROY does not log a missing instance.
TEST_F(EntryPointsTest, DestroyWithoutInstanceDoesNothing) {
  PLUGDESTROY(12345);
  EXPECT_TRUE(host_.calls().empty());
}

// Notes, when the host is told to release a handle, how many records the roster of the
// instance being destroyed still holds.
class ReleaseWatchingHost : public RecordingHost {
 public:
  // Runs in the middle of the instance's destruction, so the roster it reads must still be alive.
  // The base records the call first, which the checks on kRelease calls depend on.
  void Released(HostHandle h) override {
    RecordingHost::Released(h);
    rosterAtRelease.push_back(watched != nullptr ? watched->roster().count() : 0);
  }
  // Not owned. It can be set only after PLUGTYPE has made the instance, and must not be followed
  // once PLUGDESTROY returns.
  const Plugin* watched = nullptr;
  std::vector<size_t> rosterAtRelease;
};

// Uses a plain TEST with a host of its own per value, because EntryPointsTest would bring a second
// recording host.
TEST(PluginDestruction, ReleasesTheHandleOnlyWhenAskedAndBeforeTheRosterGoes) {
  // Zero asks for no release; anything else does, including the values that have the top bit set.
  const uint16_t values[] = {0, 1, 0x8000, 0xFFFF};
  for (uint16_t value : values) {
    SCOPED_TRACE(value);
    ReleaseWatchingHost host;
    ScopedPluginMaker maker([&](HostHandle h) {
      auto* plugin = new TestPlugin(h);
      plugin->SetReleaseOnDestroy(value);
      return plugin;
    });
    char name[256];
    PLUGTYPE(kHandle, name);
    host.watched = Instance(kHandle);
    uint8_t enter[114] = {2, 1};  // key 1, a player not the instance's own
    enter[5] = 9;
    // Puts one record into the roster. With an empty roster, a release before its destruction
    // could not be told from one after it.
    PLUGBROADCAST(kHandle, enter, sizeof enter);
    ASSERT_EQ(host.watched->roster().count(), 1u);
    host.Clear();

    PLUGDESTROY(kHandle);

    if (value == 0) {
      EXPECT_TRUE(host.CallsOf(Kind::kRelease).empty());
    } else {
      EXPECT_EQ(host.CallsOf(Kind::kRelease).size(), 1u);
      EXPECT_EQ(host.Count(Kind::kRelease, kHandle), 1u);
      // One release, at which the roster still held its one record.
      EXPECT_EQ(host.rosterAtRelease, std::vector<size_t>{1});
      EXPECT_EQ(HostLookup(kHandle), nullptr);
    }
  }
}

TEST(PluginDefaults, TextsOfTheBase) {
  TestPlugin plugin(kHandle);
  EXPECT_EQ(plugin.PluginName(), nullptr);
  EXPECT_STREQ(plugin.ClientFileName(), "");
  EXPECT_STREQ(plugin.ClientTargetName(), "");
  // Both texts read the same, so the pointers are compared to show that they are two separate
  // ones.
  EXPECT_NE(static_cast<const void*>(plugin.ClientFileName()),
            static_cast<const void*>(plugin.ClientTargetName()));
  char buffer[3] = {'x', 'y', 'z'};
  plugin.ExtraName(buffer);
  EXPECT_EQ(buffer[0], '\0');
  // The base writes the terminator and nothing behind it.
  EXPECT_EQ(buffer[1], 'y');
  EXPECT_EQ(plugin.ReleaseOnDestroy(), 0);
  EXPECT_EQ(plugin.handle(), kHandle);
}

// Every operation throws.
class ThrowingPlugin : public Plugin {
 public:
  // With `throwInStart` false, PLUGTYPE succeeds: Start answers kind 3, and the file name, extra
  // name and Created are left to the base. The instance is then registered and its throwing
  // operations can be reached.
  ThrowingPlugin(HostHandle h, bool throwInStart) : Plugin(h), throwInStart_(throwInStart) {}
  int16_t Start() override {
    if (throwInStart_) throw std::runtime_error("start failed");
    return 0x1003;
  }
  int16_t Process() override { throw std::runtime_error("boom"); }
  int16_t Dialog(int16_t) override { throw std::runtime_error("boom"); }
  int16_t Data(int32_t, int16_t) override { throw std::runtime_error("boom"); }
  int16_t Mouse(int16_t, int16_t, int16_t) override { throw std::runtime_error("boom"); }
  int16_t Button(int16_t) override { throw std::runtime_error("boom"); }
  // Appears in the log as "std::bad_alloc", the what() text of the common standard libraries; the
  // language does not prescribe it.
  uint32_t DllSize() override { throw std::bad_alloc(); }
  int16_t NextDll(char*, uint16_t, char*, uint16_t) override { throw std::runtime_error("boom"); }
  int16_t DllVerify(uint32_t, const VS_FIXEDFILEINFO*, char*, char*, char*, char*) override {
    throw std::runtime_error("boom");
  }
  // Not derived from std::exception, so there is no what() to log and the line reads "unknown
  // exception".
  int16_t Command(const uint8_t*, uint16_t) override { throw 42; }
  int16_t Broadcast(const uint8_t*, uint16_t) override { throw std::runtime_error("boom"); }
  int16_t Receive(int32_t, int16_t, int32_t) override { throw std::runtime_error("boom"); }
  void Activate(int16_t) override { throw std::runtime_error("boom"); }
  void Paint(int16_t, int16_t, int32_t) override { throw std::runtime_error("boom"); }
  void Resize(int16_t, int16_t) override { throw std::runtime_error("boom"); }

 private:
  bool throwInStart_;
};

// Each fallback equals the answer in the table of defaults above, so the host cannot tell a
// throwing operation from the base by the result; the log line makes the difference.
TEST_F(EntryPointsTest, AnExceptionStopsAtTheEntryPointWithOneLogLine) {
  ScopedPluginMaker maker([](HostHandle h) { return new ThrowingPlugin(h, false); });
  Type();
  char buffer[256] = "";
  const uint8_t bytes[] = {1, 0, 0};
  struct Case {
    const char* entry;
    std::function<long()> call;
    long expected;
    const char* line;
  };
  const Case cases[] = {
      {"PLUGPROCESS", [] { return PLUGPROCESS(kHandle); }, 0, "PLUGPROCESS: boom"},
      {"PLUGDIALOG", [] { return PLUGDIALOG(kHandle, 1); }, 2, "PLUGDIALOG: boom"},
      {"PLUGBUTTON", [] { return PLUGBUTTON(kHandle, 1); }, 1, "PLUGBUTTON: boom"},
      {"PLUGDATA", [] { return PLUGDATA(kHandle, 1, 2); }, 0, "PLUGDATA: boom"},
      {"PLUGMOUSE", [] { return PLUGMOUSE(kHandle, 1, 2, 3); }, 1, "PLUGMOUSE: boom"},
      {"PLUGDLLSIZE", [] { return static_cast<long>(PLUGDLLSIZE(kHandle)); }, 0,
       "PLUGDLLSIZE: std::bad_alloc"},
      {"PLUGNEXTDLL", [&] { return PLUGNEXTDLL(kHandle, buffer, 256, buffer, 256); }, 0,
       "PLUGNEXTDLL: boom"},
      {"PLUGDLLVERIFY",
       [&] { return PLUGDLLVERIFY(kHandle, 1, nullptr, buffer, buffer, buffer, buffer); }, 1,
       "PLUGDLLVERIFY: boom"},
      {"PLUGCOMMAND", [&] { return PLUGCOMMAND(kHandle, bytes, 3); }, 2,
       "PLUGCOMMAND: unknown exception"},
      {"PLUGBROADCAST", [&] { return PLUGBROADCAST(kHandle, bytes, 3); }, 1, "PLUGBROADCAST: boom"},
      {"PLUGRECEIVE", [] { return PLUGRECEIVE(kHandle, 1, 2, 3); }, 1, "PLUGRECEIVE: boom"},
      {"PLUGACTIVATE",
       [] {
         // The 0 merely fits the table's return type. What counts is that the exception did not
         // leave the entry point and that its line was logged.
         PLUGACTIVATE(kHandle, 1);
         return 0L;
       },
       0, "PLUGACTIVATE: boom"},
      {"PLUGPAINT",
       [] {
         PLUGPAINT(kHandle, 1, 2, 3);
         return 0L;
       },
       0, "PLUGPAINT: boom"},
      {"PLUGRESIZE",
       [] {
         PLUGRESIZE(kHandle, 1, 2);
         return 0L;
       },
       0, "PLUGRESIZE: boom"},
  };
  for (const Case& c : cases) {
    host_.Clear();
    EXPECT_EQ(c.call(), c.expected) << c.entry;
    // Compares the complete list of log lines, so a second line for the same exception would fail
    // as well.
    EXPECT_EQ(host_.Logs(kHandle), std::vector<std::string>{c.line}) << c.entry;
  }
  PLUGDESTROY(kHandle);
}

// Covers both ways to fail: Start throws with an instance already made, which PLUGTYPE deletes,
// and the maker throws before there is one, where the pointer is still null.
TEST_F(EntryPointsTest, TypeWhoseStartThrowsRegistersNothing) {
  struct Case {
    const char* what;
    testing::PluginMaker maker;
    const char* line;
  };
  const Case cases[] = {
      {"Start throws", [](HostHandle h) { return new ThrowingPlugin(h, true); },
       "PLUGTYPE: start failed"},
      {"no memory", [](HostHandle) -> Plugin* { throw std::bad_alloc(); },
       "PLUGTYPE: std::bad_alloc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedPluginMaker maker(c.maker);
    host_.Clear();
    char name[256];
    std::memset(name, '#', sizeof name);
    EXPECT_EQ(PLUGTYPE(kHandle, name), 1);
    // The first byte is cleared on failure, so the host reads an empty text and not the filler.
    EXPECT_EQ(name[0], '\0');
    EXPECT_EQ(Instance(kHandle), nullptr);
    // Checked before PLUGCOMMAND below, which logs a line of its own for the missing instance.
    EXPECT_EQ(host_.Logs(kHandle), std::vector<std::string>{c.line});
    EXPECT_TRUE(host_.CallsOf(Kind::kRegister).empty());
    // The host's later calls find no instance and get the defaults.
    EXPECT_EQ(PLUGCOMMAND(kHandle, reinterpret_cast<const uint8_t*>("x"), 1), 2);
    // Nothing is registered, so this deletes nothing; the failed instance is already gone.
    PLUGDESTROY(kHandle);
  }
}

}  // namespace
}  // namespace slothost
