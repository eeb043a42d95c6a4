// kestrel-rtsp with real players, and with viewers who behave as no player would.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "end_to_end/daemon_stage.h"
#include "gstreamer/rtsp/test_viewer.h"
#include "support/eventually.h"

namespace kestrelbridge::test {
namespace {

using Way = TestViewer::Way;

constexpr char kUrl[] = "rtsp://127.0.0.1:8554/live";

std::vector<std::string> ServerCommand(std::vector<std::string> options = {}) {
  setenv("GST_PLUGIN_PATH", KESTRELBRIDGE_PLUGIN_DIR, 1);
  setenv("GST_PLUGIN_SYSTEM_PATH", KESTRELBRIDGE_SYSTEM_PLUGINS, 1);
  // A list of plugins of its own, made without a helper, which could not load a sanitizer's plugin.
  setenv("GST_REGISTRY", KESTRELBRIDGE_BIN_DIR "/rtsp-registry", 1);
  setenv("GST_REGISTRY_FORK", "no", 1);
  options.insert(options.begin(), ProgramPath("kestrel-rtsp"));
  return options;
}

// Camera, daemon and server; the daemon may be started later, and again.
struct Stage {
  explicit Stage(const std::vector<std::string>& options = {}, int units_per_second = 30)
      : camera(CameraTool(kTestPattern, units_per_second, {"--loop"})),
        server(ServerCommand(options)) {
    EXPECT_TRUE(camera.WaitForLine("waiting for a connection request")) << camera.Error();
    EXPECT_TRUE(server.WaitForLine(kUrl)) << server.Error();
  }
  void StartDaemon() {
    daemon.emplace(DaemonCommandFor(kOtherCameraPort));
    EXPECT_TRUE(daemon->WaitForLine("Camera connection found")) << daemon->Error();
  }
  ChildProcess camera;
  std::optional<ChildProcess> daemon;
  ChildProcess server;
};

// Coded pictures of a byte stream: the NAL units of types 1 and 5, without start codes.
std::vector<std::string> PicturesOf(const std::string& stream) {
  constexpr std::string_view kStart("\0\0\1", 3);
  std::vector<std::string> pictures;
  for (std::size_t at = stream.find(kStart); at != std::string::npos;) {
    const std::size_t next = stream.find(kStart, at + 3);
    std::string unit = stream.substr(at + 3, next == std::string::npos ? next : next - at - 3);
    unit.erase(unit.find_last_not_of('\0') + 1);  // the next start code's
    if (!unit.empty() && ((unit[0] & 0x1F) == 1 || (unit[0] & 0x1F) == 5)) {
      pictures.push_back(unit);
    }
    at = next;
  }
  return pictures;
}

// Whether they are the clip's, in its order, from a keyframe on.
testing::AssertionResult AreOfTheClip(const std::vector<std::string>& pictures) {
  const std::vector<std::string> clip = PicturesOf(ReadFile(kTestPattern));
  if (pictures.empty() || (pictures[0][0] & 0x1F) != 5) {
    return testing::AssertionFailure() << pictures.size() << " pictures, not from a keyframe on";
  }
  const auto first = static_cast<std::size_t>(std::ranges::find(clip, pictures[0]) - clip.begin());
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (pictures[i] != clip[(first + i) % clip.size()]) {
      return testing::AssertionFailure() << "picture " << i << " of " << pictures.size()
                                         << " is not the clip's " << (first + i) % clip.size();
    }
  }
  return testing::AssertionSuccess();
}

std::vector<std::string> Player(const std::string& way, const std::string& url,
                                const std::string& output) {
  return {"ffmpeg",    "-v", "error", "-nostdin", "-rtsp_transport", way,  "-i",   url,
          "-frames:v", "45", "-c",    "copy",     "-copyinkf",       "-f", "h264", "-y",
          output};
}

// Until the viewer has seen so many pictures more; another one goes on looking meanwhile.
bool SeesMore(TestViewer& viewer, int pictures, TestViewer* other = nullptr) {
  const int before = viewer.Receive().pictures;
  return Eventually([&] {
    if (other != nullptr) {
      other->Receive();
    }
    return viewer.Receive().pictures >= before + pictures;
  });
}

TEST(Rtsp, PlayersGetTheCamerasPicturesFromAKeyframeOn) {
  ForgetEarlierRuns();
  const TemporaryFolder folder;
  Stage stage;
  stage.StartDaemon();
  std::list<ChildProcess> players;
  for (const char* way : {"udp", "tcp"}) {
    players.emplace_back(Player(way, kUrl, folder.File(way)));
  }
  for (ChildProcess& player : players) {
    EXPECT_EQ(player.WaitForExit(), ExitedWith(0)) << player.Error();
  }
  for (const char* way : {"udp", "tcp"}) {
    const std::vector<std::string> pictures = PicturesOf(ReadFile(folder.File(way)));
    EXPECT_EQ(pictures.size(), 45U) << way;
    EXPECT_TRUE(AreOfTheClip(pictures)) << way;
  }
  stage.server.Kill(SIGTERM);
  EXPECT_EQ(stage.server.WaitForExit(), ExitedWith(0)) << stage.server.Error();
}

TEST(Rtsp, OnlyWhoKnowsThePasswordLooks) {
  ForgetEarlierRuns();
  const TemporaryFolder folder;
  const std::string file = folder.File("password");
  std::ofstream(file) << "pilot:correct horse\nnot a word of this\n";
  const auto refusal = [](const std::vector<std::string>& options) {
    ChildProcess server(ServerCommand(options));
    EXPECT_EQ(server.WaitForExit(), ExitedWith(1));
    return server.Error();
  };
  chmod(file.c_str(), 0644);
  EXPECT_EQ(CountLines(refusal({"--password-file", file}), "everybody may read"), 1);
  EXPECT_EQ(CountLines(refusal({"--listen", "0.0.0.0"}), "--password-file FILE, or --open"), 1);
  chmod(file.c_str(), 0640);
  Stage stage({"--listen", "127.0.0.1", "--password-file", file});
  EXPECT_EQ(CountLines(refusal({}), "127.0.0.1:8554 is in use"), 1);
  stage.StartDaemon();
  for (const char* login : {"", "pilot:correct%20hors@", "pilott:correct%20horse@"}) {
    ChildProcess player(Player("tcp", "rtsp://" + std::string(login) + "127.0.0.1:8554/live",
                               folder.File("video")));
    EXPECT_EQ(player.WaitForExit(), ExitedWith(1)) << login;
    EXPECT_GE(CountLines(player.Error(), "401 Unauthorized"), 1) << login << player.Error();
  }
  TestViewer stranger;
  EXPECT_EQ(stranger.Ask("DESCRIBE").status, 401);
  EXPECT_EQ(stranger.Watch(), 401);
  ChildProcess player(
      Player("tcp", "rtsp://pilot:correct%20horse@127.0.0.1:8554/live", folder.File("video")));
  EXPECT_EQ(player.WaitForExit(), ExitedWith(0)) << player.Error();
  EXPECT_TRUE(AreOfTheClip(PicturesOf(ReadFile(folder.File("video")))));
}

TEST(Rtsp, IsForLookingAndForNothingElse) {
  ForgetEarlierRuns();
  Stage stage;
  stage.StartDaemon();
  TestViewer viewer;
  ASSERT_EQ(viewer.Watch(), 200);
  TestViewer other(Way::kUdp);
  EXPECT_EQ(other.Ask("DESCRIBE", "/other").status, 404);
  EXPECT_EQ(
      other.Ask("SETUP", "/live2/stream=0", "Transport: RTP/AVP/TCP;interleaved=0-1\r\n").status,
      404);
  EXPECT_EQ(other.Ask("ANNOUNCE", "/live", "Content-Type: application/sdp\r\n", "v=0\r\n").status,
            405);
  EXPECT_EQ(other.Ask("OPTIONS").text.find("RECORD"), std::string::npos);
  EXPECT_EQ(other.Ask("SETUP", "/live/stream=0", "Transport: RTP/AVP;multicast\r\n").status, 461);
  // What he wishes for would be for all.
  EXPECT_EQ(other.Watch("Range: npt=10-20\r\nSpeed: 4.0\r\nScale: 2.0\r\nBlocksize: 300\r\n"), 200);
  EXPECT_TRUE(SeesMore(other, 40, &viewer));
  const Seen slow_packets = other.Receive();
  EXPECT_LT(slow_packets.packets, slow_packets.pictures * 20) << "smaller packets for all";
  EXPECT_EQ(
      other.Ask("SETUP", "/live/stream=0", "Transport: RTP/AVP/TCP;interleaved=0-1\r\n").status,
      455);
  EXPECT_EQ(other.Ask("RECORD").status, 405);
  // A pause is his own.
  EXPECT_EQ(other.Ask("PAUSE").status, 200);
  EXPECT_TRUE(SeesMore(viewer, 20));
  EXPECT_EQ(other.Ask("PLAY").status, 200);
  EXPECT_TRUE(SeesMore(other, 10, &viewer));
  EXPECT_EQ(other.Receive().wrong_starts, 0);
  EXPECT_EQ(viewer.Receive().gaps, 0);
  EXPECT_EQ(viewer.Receive().wrong_starts, 0);
}

// Ten times as fast as a camera: what a connection holds would be half a minute else.
TEST(Rtsp, AViewerWhoDoesNotReadMissesPicturesAndHarmsNobody) {
  ForgetEarlierRuns();
  Stage stage({}, 300);
  stage.StartDaemon();
  TestViewer viewer(Way::kUdp);
  TestViewer sleeper(Way::kConnection, 8192);
  ASSERT_EQ(viewer.Watch(), 200);
  ASSERT_EQ(sleeper.Watch(), 200);
  ASSERT_TRUE(SeesMore(sleeper, 30));
  ASSERT_TRUE(SeesMore(viewer, 900));  // while the other one sleeps
  ASSERT_TRUE(SeesMore(sleeper, 900, &viewer)) << stage.server.Error();
  EXPECT_GE(sleeper.Receive().gaps, 1);
  EXPECT_EQ(sleeper.Receive().wrong_starts, 0);
  EXPECT_EQ(viewer.Receive().gaps, 0);
}

TEST(Rtsp, WithoutAPictureItSaysSoAndAfterARestartItGoesOn) {
  ForgetEarlierRuns();
  Stage stage;
  TestViewer early;
  EXPECT_EQ(early.Ask("DESCRIBE").status, 503);
  EXPECT_EQ(early.Watch(), 503);
  EXPECT_TRUE(stage.server.WaitForLine("kestrelbridge has not been started"))
      << stage.server.Error();
  stage.StartDaemon();
  TestViewer viewer;
  ASSERT_EQ(viewer.Watch(), 200);
  ASSERT_TRUE(SeesMore(viewer, 10));
  stage.daemon->Kill(SIGKILL);
  ASSERT_TRUE(stage.daemon->WaitForExit());
  EXPECT_EQ(TestViewer().Ask("DESCRIBE").status, 503);
  EXPECT_TRUE(stage.server.WaitForLine("no daemon publishes there")) << stage.server.Error();
  stage.StartDaemon();
  EXPECT_TRUE(SeesMore(viewer, 40));
  EXPECT_EQ(viewer.Receive().wrong_starts, 0);
}

TEST(Rtsp, TwentyViewersMissNothingAndTheNextOneIsTold) {
  ForgetEarlierRuns();
  Stage stage({"--viewers", "20"});
  stage.StartDaemon();
  std::list<TestViewer> viewers;
  for (int i = 0; i < 20; ++i) {
    viewers.emplace_back(i % 2 == 0 ? Way::kUdp : Way::kConnection);
    ASSERT_EQ(viewers.back().Watch(), 200) << i;
    for (TestViewer& viewer : viewers) {
      viewer.Receive();
    }
  }
  EXPECT_EQ(TestViewer().Watch(), 503);
  ASSERT_TRUE(Eventually([&] {
    int done = 0;
    for (TestViewer& viewer : viewers) {
      done += viewer.Receive().pictures >= 60 ? 1 : 0;
    }
    return done == 20;
  }));
  for (TestViewer& viewer : viewers) {
    EXPECT_EQ(viewer.Receive().gaps, 0) << stage.server.Error();
    EXPECT_EQ(viewer.Receive().wrong_starts, 0);
  }
}

// Players do so when they try another way.
TEST(Rtsp, WhoGoesAndComesBackAtOnceIsServed) {
  ForgetEarlierRuns();
  Stage stage;
  stage.StartDaemon();
  for (int i = 0; i < 22; ++i) {
    TestViewer viewer;
    ASSERT_EQ(viewer.Ask("DESCRIBE").status, 200) << i;
    ASSERT_EQ(viewer.Watch(), 200) << i;
  }
}

TEST(Rtsp, WhoIsNotHeardOfMakesRoomForOthers) {
  ForgetEarlierRuns();
  Stage stage({"--viewers", "2", "--timeout", "1"});
  stage.StartDaemon();
  TestViewer viewer;  // takes what he gets, and so is heard of
  ASSERT_EQ(viewer.Watch(), 200);
  TestViewer silent(Way::kUdp);
  ASSERT_EQ(silent.Watch(), 200);
  TestViewer next;
  EXPECT_EQ(next.Watch(), 503);
  EXPECT_TRUE(Eventually([&] {
    viewer.Receive();
    return next.Watch() == 200;
  })) << stage.server.Error();
  EXPECT_TRUE(SeesMore(next, 10, &viewer));
  EXPECT_TRUE(SeesMore(viewer, 10));
  EXPECT_EQ(viewer.Receive().gaps, 0);
}

}  // namespace
}  // namespace kestrelbridge::test
