#include "core/profiler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/no_destructor.h"
#include "message_thread_fixture.h"
#include "profiler_signal_sample.h"
#include "platform/clock_cache.h"
#include "platform/whole_file.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

using Samples = std::vector<std::shared_ptr<ProfilerMessage>>;

std::string ReadText(const std::string& path) {
  std::optional<ByteVector> bytes = ReadWholeFile(path.c_str(), kNoSizeCap);
  if (!bytes) return "<missing>";
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

std::string Stamp() { return std::to_string(CachedNowSeconds.load()) + "\r\n"; }

std::shared_ptr<ProfilerMessage> Finished(int32_t kind, std::optional<std::string_view> text, uint64_t size) {
  auto sample = std::make_shared<ProfilerMessage>(kind, text);
  sample->Finish(size);
  return sample;
}

std::string Head(const ProfilerMessage& sample) {
  return std::to_string(sample.start()) + " " + std::to_string(sample.end()) + " " + std::to_string(sample.size()) +
         " " + std::to_string(sample.kind());
}

std::string Line(const ProfilerMessage& sample) {
  return Head(sample) + (sample.text() ? " " + *sample.text() : std::string()) + "\r\n";
}

// The tests' own settings record. Never freed: the message thread may still
// be reading it when a test hands it back.
MainSettings& TestSettings() {
  static NoDestructor<MainSettings> settings;
  return *settings;
}

// The storage folder in a temp dir, the profiler reading the tests' own
// settings with the profiler setting as the test wants, and a fake clock
// unless other threads read the clocks meanwhile.
class ProfilerEnvironment {
 public:
  explicit ProfilerEnvironment(bool enabled, bool fake_clock = true)
      : clock_(fake_clock ? std::make_unique<FakeClock>() : nullptr), saved_path_(GetStoragePath()) {
    SetStoragePath(dir_.path());
    Enable(enabled);
    SetProfilerSettings(SettingsView(TestSettings()));
    RefreshClockCache();
  }
  ~ProfilerEnvironment() {
    SetProfilerSettings(std::nullopt);
    Enable(false);
    SetStoragePath(saved_path_);
  }
  void Enable(bool on) { TestSettings().profiler_enabled.store(on ? 1 : 0); }
  std::string Dat() const { return ReadText(dir_.Path("profiler.dat")); }
  std::string Old() const { return ReadText(dir_.Path("profiler.dat.old")); }
  std::string Path(const std::string& name) const { return dir_.Path(name); }

 private:
  std::unique_ptr<FakeClock> clock_;  // first, so the writer's clocks are fake from the start
  TempDir dir_;
  std::string saved_path_;

 public:
  FakeClock& clock() { return *clock_; }
};

TEST(ProfilerMessage, FormatsItsLineIntoTheSpaceGiven) {
  FakeClock clock;
  auto plain = Finished(6, std::nullopt, 4096);
  auto texted = Finished(12, "peer 1.2.3.4", 7);
  const std::string plain_line = Line(*plain);
  const std::string head = Head(*texted) + " ";
  const std::string text_line = head + "peer 1.2.3.4\r\n";
  EXPECT_EQ(plain_line, "1000000000 1000000000 4096 6\r\n");
  struct Case {
    const char* what;
    const ProfilerMessage* sample;
    size_t space;
    std::string expected;
  };
  const Case cases[] = {
      {"plain line", plain.get(), 200, plain_line},
      {"plain line in exactly its space", plain.get(), plain_line.size(), plain_line},
      {"plain line cut", plain.get(), 5, plain_line.substr(0, 5)},
      {"no space", plain.get(), 0, ""},
      {"text line", texted.get(), 200, text_line},
      {"text line in exactly its space", texted.get(), text_line.size(), text_line},
      {"text without room: the head alone", texted.get(), text_line.size() - 1, head},
      {"head cut", texted.get(), 3, head.substr(0, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> buffer(c.space + 8, '#');
    const size_t written = c.sample->Format(std::span<char>(buffer.data(), c.space));
    EXPECT_EQ(std::string(buffer.data(), written), c.expected);
    EXPECT_EQ(buffer[c.space], '#');
  }
}

TEST(ProfilerWriter, WritesATimestampThenTheSampleLines) {
  ProfilerEnvironment env(true);
  ProfilerWriter writer;
  writer.Open(env.Path("profiler.dat"));
  const std::string stamp = Stamp();
  Samples samples{Finished(16, std::nullopt, 0), Finished(7, "file.txt", 100)};
  writer.Write(samples);
  // Text waits in the buffer until a block is full or the writer closes.
  EXPECT_EQ(env.Dat(), "");
  writer.Close();
  EXPECT_EQ(env.Dat(), stamp + Line(*samples[0]) + Line(*samples[1]));
}

TEST(ProfilerWriter, RotatesOnceMoreThanTenMinutesPassed) {
  ProfilerEnvironment env(true);
  ProfilerWriter writer;
  writer.Open(env.Path("profiler.dat"));
  const std::string first_stamp = Stamp();
  Samples first{Finished(1, std::nullopt, 10)};
  env.clock().AdvanceSeconds(600);
  RefreshClockCache();
  writer.Write(first);
  EXPECT_EQ(env.Old(), "<missing>");

  env.clock().AdvanceSeconds(1);
  RefreshClockCache();
  Samples second{Finished(3, std::nullopt, 20)};
  writer.Write(second);
  EXPECT_EQ(env.Old(), first_stamp + Line(*first[0]) + Line(*second[0]));
  Samples third{Finished(14, std::nullopt, 30)};
  writer.Write(third);
  writer.Close();
  EXPECT_EQ(env.Dat(), Stamp() + Line(*third[0]));

  // The next rotation replaces the older file.
  writer.Open(env.Path("profiler.dat"));
  env.clock().AdvanceSeconds(601);
  RefreshClockCache();
  writer.Write(third);
  EXPECT_EQ(env.Old().substr(0, first_stamp.size()), std::to_string(CachedNowSeconds.load() - 601) + "\r\n");
  writer.Close();
}

TEST(ProfilerWriter, WritesABlockOnceTheFillPassesTwoMebibytes) {
  ProfilerEnvironment env(true);
  ProfilerWriter writer;
  writer.Open(env.Path("profiler.dat"));
  // A text sample that brings the fill to exactly the threshold.
  const std::string head = Head(*Finished(12, "x", 0)) + " ";
  const size_t text_size = ProfilerWriter::kFlushThreshold - writer.fill() - head.size() - 2;
  const std::string text(text_size, 'x');
  writer.Write(Samples{Finished(12, text, 0)});
  EXPECT_EQ(writer.fill(), ProfilerWriter::kFlushThreshold);
  EXPECT_EQ(std::filesystem::file_size(env.Path("profiler.dat")), 0u);

  writer.Write(Samples{Finished(14, std::nullopt, 1)});
  EXPECT_EQ(writer.fill(), 0u);
  EXPECT_GT(std::filesystem::file_size(env.Path("profiler.dat")), ProfilerWriter::kFlushThreshold);
  writer.Close();
}

TEST(ProfilerWriter, WithoutAFileTextStaysInTheBufferUpToItsSize) {
  ProfilerEnvironment env(true);
  ProfilerWriter writer;
  writer.Open(env.Path("missing/profiler.dat"));
  EXPECT_FALSE(writer.IsOpen());
  const std::string big(1500000, 'y');
  writer.Write(Samples{Finished(7, big, 0)});
  // Too long for the space left: the head alone, then cut lines.
  writer.Write(Samples{Finished(7, big, 0), Finished(6, std::nullopt, 0)});
  const size_t filled = writer.fill();
  EXPECT_GT(filled, 1500000u);
  EXPECT_LT(filled, ProfilerWriter::kBufferSize);
  for (int i = 0; i < 3; ++i) writer.Write(Samples{Finished(7, std::string(400000, 'z'), 0)});
  Samples many;
  for (int i = 0; i < 40000; ++i) many.push_back(Finished(6, std::nullopt, 0));
  writer.Write(many);
  EXPECT_EQ(writer.fill(), ProfilerWriter::kBufferSize);
  writer.Close();
  EXPECT_EQ(writer.fill(), 0u);
  EXPECT_FALSE(std::filesystem::exists(env.Path("missing")));
}

TEST(Profiler, TheWriterThreadWritesQueuedSamplesAndStopsCleanly) {
  ProfilerEnvironment env(true);
  Profiler profiler;
  ASSERT_TRUE(profiler.StartWriter());
  EXPECT_TRUE(profiler.StartWriter());
  const std::string stamp = Stamp();
  auto plain = Finished(1, std::nullopt, 64);
  auto signal = std::make_shared<SignalSample>();
  profiler.Queue(plain);
  profiler.Queue(signal);
  profiler.Wake();
  ASSERT_TRUE(signal->WaitFormatted());
  profiler.StopWriter();
  EXPECT_EQ(env.Dat(), stamp + Line(*plain) + Line(*signal));
  profiler.StopWriter();
}

TEST(Profiler, TheWriterThreadRotatesAfterTenMinutesOfClockTime) {
  ProfilerEnvironment env(true);
  Profiler profiler;
  const std::string first_stamp = Stamp();
  ASSERT_TRUE(profiler.StartWriter());
  // The writer has opened its file before the clock moves.
  auto opened = std::make_shared<SignalSample>();
  profiler.Queue(opened);
  profiler.Wake();
  ASSERT_TRUE(opened->WaitFormatted());
  env.clock().AdvanceSeconds(601);
  RefreshClockCache();
  auto signal = std::make_shared<SignalSample>();
  profiler.Queue(signal);
  profiler.Wake();
  ASSERT_TRUE(signal->WaitFormatted());
  profiler.StopWriter();
  // The pass that formatted the first sample may see the moved clock at its
  // end and rotate before the second arrives: either file may hold it.
  const std::string old_file = first_stamp + Line(*opened);
  const bool second_in_old =
      env.Old() == old_file + Line(*signal) && env.Dat() == Stamp();
  const bool second_in_new = env.Old() == old_file && env.Dat() == Stamp() + Line(*signal);
  EXPECT_TRUE(second_in_old || second_in_new) << env.Old() << "\n--\n" << env.Dat();
}

TEST(Profiler, SamplesAreTakenOnlyWhileTheSettingIsOn) {
  ProfilerEnvironment env(false);
  EXPECT_EQ(StartProfilerSample(16), nullptr);
  EXPECT_EQ(StartProfilerSampleWithText(7, "name"), nullptr);
  FinishProfilerSample(nullptr, 10);

  env.Enable(true);
  std::shared_ptr<ProfilerMessage> sample = StartProfilerSampleWithText(7, "name");
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->text(), "name");
  env.Enable(false);
  // Finished while off: dropped.
  FinishProfilerSample(sample, 10);
  EXPECT_EQ(sample->end(), 0u);
}

// Until the manager hands in the settings no sample is taken, as with the
// setting at its default; handed back, sampling stops again.
TEST(Profiler, SamplesWaitForTheSettingsToBeHandedIn) {
  ProfilerEnvironment env(true);
  SetProfilerSettings(std::nullopt);
  EXPECT_EQ(StartProfilerSample(16), nullptr);
  SetProfilerSettings(SettingsView(TestSettings()));
  std::shared_ptr<ProfilerMessage> sample = StartProfilerSample(16);
  ASSERT_NE(sample, nullptr);
  SetProfilerSettings(std::nullopt);
  FinishProfilerSample(sample, 10);
  EXPECT_EQ(sample->end(), 0u);
}

class ProfilerOfTheMessageThread : public MessageThreadTest {};

TEST_F(ProfilerOfTheMessageThread, EachPassIsASampleWhileTheSettingIsOn) {
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "on" : "off");
    ProfilerEnvironment env(enabled, /*fake_clock=*/false);
    SyncWithMessageThread();
    env.Enable(false);
    Profiler* profiler = GetProfiler();
    ASSERT_TRUE(profiler->StartWriter());
    auto signal = std::make_shared<SignalSample>();
    profiler->Queue(signal);
    profiler->Wake();
    ASSERT_TRUE(signal->WaitFormatted());
    profiler->StopWriter();
    const std::string text = env.Dat();
    const std::string pass_end = " 0 16\r\n";
    EXPECT_EQ(text.find(pass_end) != std::string::npos, enabled) << text;
    EXPECT_EQ(text.substr(text.size() - Line(*signal).size()), Line(*signal));
  }
}

}  // namespace

}  // namespace zuza
