// Bad arguments end in their documented code with a message, never in a crash, and
// leave nothing half-open behind.
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>

#include "RecordingSupport.h"

namespace kavrix::rectest {
namespace {

// One row of the refusal table: a change made to the default description, the file to open, the
// format to ask for, and the code the open must return.
struct OpenCase {
  const char* what;
  // Null leaves the description as Desc(2) builds it.
  std::function<void(Desc&)> spoil;  // changes a good 2-channel analog description
  const char* file;                  // relative to the scratch folder, or an absolute path
  // Goes into the first field of kavrix_rec_options; the table puts 0 here except for "unknown
  // format" (9) and the three cases that name a format for a folder path.
  std::uint32_t format;
  std::uint32_t code;
};

// Lets gtest show a failing case by its description rather than by its raw bytes.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.what; }

class OpenArguments : public RecordingTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenArguments, RefusedWithItsCode) {
  const OpenCase& c = GetParam();
  Desc desc(2);
  if (c.spoil) c.spoil(desc);
  // A name that starts with '/' is used as given, and any other name goes under the test's scratch
  // folder, so "/tmp" and "/etc/hostname/a.h5" reach paths outside it.
  const std::string path = c.file[0] == '/' ? c.file : Path(c.file);
  kavrix_rec_options opts{c.format, 0, 0};
  // The handle starts non-null, so the check below proves that a refused open writes nullptr into
  // it and does not just leave it alone.
  kavrix_recording* rec = reinterpret_cast<kavrix_recording*>(0x1);
  EXPECT_EQ(kavrix_rec_open(path.c_str(), &desc.d, &opts, &rec), c.code) << c.what;
  EXPECT_EQ(rec, nullptr);
  EXPECT_STRNE(kavrix_rec_last_message(), "");
  // The absence of a file is checked only for refusals made before anything is touched. In the
  // missing-folder cases nothing can be created, and "/tmp" exists anyway, so those cases are not
  // checked.
  if (c.code == ERROR_INVALID_PARAMETER || c.code == ERROR_NOT_SUPPORTED) {
    EXPECT_FALSE(std::filesystem::exists(path)) << "a refused description must not create " << path;
  }
}

// Every spoil starts from the analog description built by Desc(2): 2 channels at 1000 Hz, 20/65536
// V per count and -10 V offset. Each row changes one thing from it.
const OpenCase kOpenCases[] = {
    {"unknown kind", [](Desc& d) { d.d.kind = 7; }, "a.h5", 0, ERROR_INVALID_PARAMETER},
    {"zero channels", [](Desc& d) { d.d.channel_count = 0; }, "a.h5", 0, ERROR_INVALID_PARAMETER},
    {"analog without channels", [](Desc& d) { d.d.channels = nullptr; }, "a.csv", 0, ERROR_INVALID_PARAMETER},
    {"too many channels", [](Desc& d) { d.d.channel_count = KAVRIX_REC_MAX_CHANNELS + 1; }, "a.h5", 0,
     ERROR_INVALID_PARAMETER},
    {"five digital words",
     [](Desc& d) {
       // A digital description carries no channel array: channel_count is the number of words, and
       // 5 must be refused.
       d.d.kind = KAVRIX_REC_DIGITAL;
       d.d.channels = nullptr;
       d.d.channel_count = 5;
     },
     "a.sr", 0, ERROR_INVALID_PARAMETER},
    {"rate 0", [](Desc& d) { d.d.scan_rate_hz = 0; }, "a.h5", 0, ERROR_INVALID_PARAMETER},
    {"negative rate", [](Desc& d) { d.d.scan_rate_hz = -1000; }, "a.h5", 0, ERROR_INVALID_PARAMETER},
    {"NaN rate", [](Desc& d) { d.d.scan_rate_hz = NAN; }, "a.sr", 0, ERROR_INVALID_PARAMETER},
    {"infinite start", [](Desc& d) { d.d.start_time_unix = INFINITY; }, "a.csv", 0, ERROR_INVALID_PARAMETER},
    {"negative uncertainty", [](Desc& d) { d.d.start_time_uncertainty_s = -1; }, "a.h5", 0, ERROR_INVALID_PARAMETER},
    {"zero volts per count", [](Desc& d) { d.ch[1].volts_per_count = 0; }, "a.h5", 0, ERROR_INVALID_PARAMETER},
    {"NaN offset", [](Desc& d) { d.ch[0].volts_offset = NAN; }, "a.sr", 0, ERROR_INVALID_PARAMETER},
    {"name with a comma", [](Desc& d) { d.ch[0].name = "a,b"; }, "a.csv", 0, ERROR_INVALID_PARAMETER},
    {"empty name", [](Desc& d) { d.ch[0].name = ""; }, "a.csv", 0, ERROR_INVALID_PARAMETER},
    {"unknown extension", nullptr, "a.txt", 0, ERROR_NOT_SUPPORTED},
    {"no extension", nullptr, "recording", 0, ERROR_NOT_SUPPORTED},
    {"unknown format", nullptr, "a.h5", 9, ERROR_INVALID_PARAMETER},
    {"csv in a missing folder", nullptr, "missing/a.csv", 0, ERROR_FILE_NOT_FOUND},
    {"hdf5 in a missing folder", nullptr, "missing/a.h5", 0, ERROR_FILE_NOT_FOUND},
    {"sigrok in a missing folder", nullptr, "missing/a.sr", 0, ERROR_FILE_NOT_FOUND},
    {"below a file", nullptr, "/etc/hostname/a.h5", 0, ERROR_FILE_NOT_FOUND},
    {"csv onto a folder", nullptr, "/tmp", KAVRIX_REC_FORMAT_CSV, ERROR_ACCESS_DENIED},
    {"hdf5 onto a folder", nullptr, "/tmp", KAVRIX_REC_FORMAT_HDF5, ERROR_ACCESS_DENIED},
    {"sigrok onto a folder", nullptr, "/tmp", KAVRIX_REC_FORMAT_SIGROK, ERROR_ACCESS_DENIED},
};
// gtest allows only letters, digits and '_' in parameter names, so every other character becomes
// '_', for example "rate 0" becomes "rate_0".
INSTANTIATE_TEST_SUITE_P(Table, OpenArguments, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                           std::string name = info.param.what;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Each call leaves out one required argument, and an empty path counts as missing. Null options
// alone are allowed here and in the other tests.
TEST_F(RecordingTest, OpenRefusesNullPointers) {
  Desc desc(2);
  kavrix_recording* rec = nullptr;
  EXPECT_EQ(kavrix_rec_open(nullptr, &desc.d, nullptr, &rec), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavrix_rec_open("", &desc.d, nullptr, &rec), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavrix_rec_open(Path("a.h5").c_str(), nullptr, nullptr, &rec), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavrix_rec_open(Path("a.h5").c_str(), &desc.d, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  // rec must still be null after all four refusals.
  EXPECT_EQ(rec, nullptr);
}

// Every call on a handle that is not (or no longer) an open recording.
TEST_F(RecordingTest, CallsOnBadHandlesAreRefused) {
  Desc desc(2);
  kavrix_recording* closed = nullptr;
  // This handle is opened and closed at once, so it points at a recording that no longer exists.
  ASSERT_EQ(kavrix_rec_open(Path("a.csv").c_str(), &desc.d, nullptr, &closed), 0u) << kavrix_rec_last_message();
  ASSERT_EQ(kavrix_rec_close(closed), 0u);
  const auto block = Block(0, 4, 2);
  // Four kinds of bad handle: null, an arbitrary address, a pointer to an object that is not a
  // recording, and a closed recording. All four calls must refuse each one.
  for (kavrix_recording* h : {static_cast<kavrix_recording*>(nullptr), reinterpret_cast<kavrix_recording*>(0x1234),
                              reinterpret_cast<kavrix_recording*>(&desc), closed}) {
    EXPECT_EQ(kavrix_rec_append(h, 0, block.data(), 4), ERROR_INVALID_HANDLE);
    EXPECT_EQ(kavrix_rec_note_lost(h, 0, 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(kavrix_rec_flush(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(kavrix_rec_close(h), ERROR_INVALID_HANDLE);
  }
  // Only the message after the last refusal is checked.
  EXPECT_STRNE(kavrix_rec_last_message(), "");
}

// A block that would go back in time or overlap is refused and changes nothing: the
// file holds exactly the scans of the accepted blocks.
TEST_F(RecordingTest, AppendRefusesBlocksThatWouldReorder) {
  Desc desc(2);
  kavrix_recording* rec = nullptr;
  const std::string path = Path("a.csv");
  ASSERT_EQ(kavrix_rec_open(path.c_str(), &desc.d, nullptr, &rec), 0u);
  const auto block = Block(0, 10, 2);
  ASSERT_EQ(kavrix_rec_append(rec, 0, block.data(), 10), 0u);
  // After scans 0..9 are accepted, the next block must start at scan 10. A block at 9 overlaps,
  // one at 0 goes back, and a block of 1 scan with null data is refused too.
  EXPECT_EQ(kavrix_rec_append(rec, 9, block.data(), 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavrix_rec_append(rec, 0, block.data(), 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavrix_rec_append(rec, 10, nullptr, 1), ERROR_INVALID_PARAMETER);
  // Noting a loss at scan 5 lies behind scan 10, so it is refused like an overlapping block.
  EXPECT_EQ(kavrix_rec_note_lost(rec, 5, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavrix_rec_append(rec, (1ull << 53), block.data(), 1), ERROR_INVALID_PARAMETER);
  // An empty block at scan 10 is accepted and does not advance the stream, so the block at 10 on
  // the next line still fits.
  EXPECT_EQ(kavrix_rec_append(rec, 10, nullptr, 0), 0u) << "an empty block needs no data";
  ASSERT_EQ(kavrix_rec_append(rec, 10, block.data(), 1), 0u);
  ASSERT_EQ(kavrix_rec_close(rec), 0u);
  std::string out;
  // grep -vc counts the lines that do not start with '#', which gives the header row plus one row
  // per scan: 10 + 1 scans and 1 header.
  ASSERT_EQ(RunCommand("grep -vc '^#' " + path, out), 0);
  EXPECT_EQ(std::stoi(out), 1 + 11) << "header row and 11 scans";
}

// The parts folder of an unfinished .sr recording is data: it is never overwritten.
TEST_F(RecordingTest, SigrokKeepsAnEarlierUnfinishedRecording) {
  // A leftover parts folder with one file in it stands for an earlier .sr recording that was never
  // finished.
  std::filesystem::create_directories(Path("a.sr.parts"));
  std::ofstream(Path("a.sr.parts/logic-1-1")) << "old";
  Desc desc(1, true);
  kavrix_recording* rec = nullptr;
  // The open must refuse with ALREADY_EXISTS, and the file content read back below must still be
  // "old".
  EXPECT_EQ(kavrix_rec_open(Path("a.sr").c_str(), &desc.d, nullptr, &rec), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(rec, nullptr);
  std::string text;
  std::getline(std::ifstream(Path("a.sr.parts/logic-1-1")), text);
  EXPECT_EQ(text, "old");
}

}  // namespace
}  // namespace kavrix::rectest
