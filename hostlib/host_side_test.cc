/*
 * Exercises the C services through a recording delegate: the handle registry, the cutting of texts
 * to a buffer, the forwarding of calls and the answers given when no delegate is installed. The
 * registry and the delegate are shared by the whole process, so the tests depend on the recorder
 * to clear both when it goes out of scope. The last test needs the delegate gone and asserts that
 * first.
 */
#include "hostlib/host_side.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostlib/testing/recording_host.h"

namespace slothost::host {
namespace {

using Kind = HostCall::Kind;

TEST(HostRegistry, RegisterLookupRelease) {
  RecordingHost host;
  int a = 0, b = 0;
  EXPECT_EQ(HostLookup(1), nullptr);
  HostRegister(1, &a);
  HostRegister(2, &b);
  EXPECT_EQ(HostLookup(1), &a);
  EXPECT_EQ(HostLookup(2), &b);
  EXPECT_EQ(RegisteredCount(), 2u);

  HostRegister(1, &b);  // a second registration replaces the first
  EXPECT_EQ(HostLookup(1), &b);

  HostRelease(1);
  EXPECT_EQ(HostLookup(1), nullptr);
  EXPECT_FALSE(IsRegistered(1));
  EXPECT_EQ(LookupInstance(2), &b);
  HostRelease(99);  // unknown handle: nothing happens
  EXPECT_EQ(RegisteredCount(), 1u);

  // Lookups are not in the list, and the release of 99 does not show under handle 1.
  EXPECT_EQ(host.Kinds(1), (std::vector<Kind>{Kind::kRegister, Kind::kRegister, Kind::kRelease}));
  EXPECT_EQ(host.CallsOf(Kind::kRegister, 2).at(0).instance, &b);
}

TEST(HostRegistry, RecorderEmptiesTheRegistry) {
  int a = 0;
  {
    RecordingHost host;
    HostRegister(5, &a);
  }
  // With no delegate left, the lookup goes to the registry itself, so null proves the entry is
  // gone.
  EXPECT_EQ(HostLookup(5), nullptr);
  EXPECT_EQ(GetHostDelegate(), nullptr);
}

TEST(HostTexts, CutToTheBufferSize) {
  struct Case {
    std::string text;
    uint16_t size;
    std::string expected;  // "#" marks a buffer left untouched
  };
  // The size includes the terminator: "Annabel" fits in 8, and 7 leaves six letters. Size 0 has no
  // room even for the terminator.
  const Case cases[] = {
      {"Annabel", 41, "Annabel"},
      {"Annabel", 8, "Annabel"},
      {"Annabel", 7, "Annabe"},
      {"Annabel", 4, "Ann"},
      {"Annabel", 1, ""},
      {"Annabel", 0, "#"},
      {"", 10, ""},
  };
  RecordingHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" into " + std::to_string(c.size));
    host.SetPlayer(3, 1, c.text);
    host.SetInstanceText(3, c.text);
    host.SetInfoText(3, c.text);
    using Service = void (*)(HostHandle, char*, uint16_t);
    for (Service service : {&HostPlayerName, &HostInstanceText, &HostInfoText}) {
      char buffer[64];
      std::memset(buffer, '#', sizeof buffer);
      service(3, buffer, c.size);
      if (c.expected == "#") {
        EXPECT_EQ(buffer[0], '#');
      } else {
        EXPECT_EQ(std::string(buffer), c.expected);
        // The terminator stands at expected.size(), so the next byte must still be filler: index 7
        // for "Annabe".
        EXPECT_EQ(buffer[c.expected.size() + 1], '#') << "wrote past the terminator";
      }
    }
  }
}

TEST(HostServices, ForwardedAndRecordedInOrder) {
  RecordingHost host;
  host.SetPlayer(7, 1234, "Ann");
  // More than eight bits, so a service that narrowed the value to a byte would fail.
  host.SetPlayerByte(7, 0x1FF);
  host.SetWindow(7, 0xABC);
  host.AnswerMessageBox(IDYES);

  EXPECT_EQ(HostPlayerId(7), 1234);
  EXPECT_EQ(HostPlayerByte(7), 0x1FF);
  EXPECT_EQ(HostPlayerId(8), 0);  // unknown handle: defaults
  HostSetStatus(7, "Slots");
  HostLog(7, "line");
  {
    uint8_t message[3] = {1, 2, 3};
    HostSend(7, message, 3);
    message[0] = 9;  // the recorder keeps its own copy
  }
  EXPECT_EQ(HostWindow(7), 0xABCu);
  EXPECT_EQ(BWCCMessageBox(0xABC, "Eject?", "Slots", MB_YESNO | MB_ICONQUESTION), IDYES);

  // The message box takes a parent window and no handle, so it appears under Prompts, not here.
  EXPECT_EQ(host.Kinds(7), (std::vector<Kind>{Kind::kPlayerId, Kind::kPlayerByte, Kind::kSetStatus,
                                              Kind::kLog, Kind::kSend, Kind::kWindow}))
      << host.Dump();
  EXPECT_EQ(host.Statuses(7), std::vector<std::string>{"Slots"});
  EXPECT_EQ(host.Logs(7), std::vector<std::string>{"line"});
  EXPECT_EQ(host.Sent(7), (std::vector<std::vector<uint8_t>>{{1, 2, 3}}));
  ASSERT_EQ(host.Prompts().size(), 1u);
  EXPECT_EQ(host.Prompts()[0].text, "Eject?");
  EXPECT_EQ(host.Prompts()[0].caption, "Slots");
  EXPECT_EQ(host.Prompts()[0].parent, 0xABCu);
  EXPECT_EQ(host.Prompts()[0].style, MB_YESNO | MB_ICONQUESTION);

  host.Clear();
  EXPECT_TRUE(host.calls().empty());
  EXPECT_EQ(HostPlayerId(7), 1234);  // settings survive Clear
}

TEST(HostServices, WithoutDelegateAnswerZerosAndNo) {
  ASSERT_EQ(GetHostDelegate(), nullptr);
  // Not empty at the start, so the empty text must have been written by the service.
  char buffer[8] = "xxxxxxx";
  HostPlayerName(1, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(HostPlayerId(1), 0);
  EXPECT_EQ(HostPlayerByte(1), 0);
  EXPECT_EQ(HostWindow(1), 0u);
  EXPECT_EQ(BWCCMessageBox(0, "Eject?", "Slots", MB_YESNO), IDNO);
  // Neither call returns a value; the point is that both come back with no delegate to forward to.
  HostLog(1, "dropped");
  HostSend(1, buffer, 1);
}

}  // namespace
}  // namespace slothost::host
