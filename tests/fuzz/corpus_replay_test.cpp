// Every file of each fuzzer's corpus goes through that fuzzer's own entry function.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "media/mo_media_info.h"
#include "support/host_fuzz_input.h"
#include "support/partitions_fuzz_input.h"
#include "support/rescue_map_fuzz_input.h"
#include "support/round_trip_fuzz_input.h"
#include "support/scan_fuzz_input.h"
#include "support/scsi_fuzz_input.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/volume_fuzz_input.h"
#include "command_line_fuzz_input.h"
#include "text_fuzz_input.h"

namespace {

// Calls run(name, bytes) for each file of tests/fuzz/<folder>; the number of files.
int ForEachCorpusFile(const std::string& folder,
                      const std::function<void(const std::string&, const std::vector<uint8_t>&)>& run) {
  const std::filesystem::path dir = testsupport::SourcePath("tests/fuzz/" + folder);
  EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
  if (!std::filesystem::is_directory(dir)) return 0;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    run(entry.path().filename().string(), data);
    ++files;
  }
  return files;
}

TEST(ScanCorpusReplay, EveryCorpusFileScansWithinTheRules) {
  std::set<uint32_t> formatTypes;
  const int files = ForEachCorpusFile("corpus", [&](const std::string&, const std::vector<uint8_t>& data) {
    formatTypes.insert(testsupport::RunScanFuzzInput(data.data(), data.size()).formatType);
  });
  ASSERT_GT(files, 0);
  // The seeds reach every recogniser; were the description form to drift from the seeds,
  // they would all fall to "UNKNOWN FORMAT".
  for (uint32_t ft : {FT_SFPD_NT, FT_SFPD_DOS, FT_PCAT, FT_NSR, FT_KZT, FT_UNKNOWN})
    EXPECT_TRUE(formatTypes.count(ft)) << "no corpus file gives format type " << ft;
}

// The driver opens under each number the volume the program shows under it.
TEST(PartitionsCorpusReplay, DriverAndProgramNumberTheSamePartitions) {
  std::set<uint32_t> formatTypes;
  const int files = ForEachCorpusFile("corpus", [&](const std::string&, const std::vector<uint8_t>& data) {
    uint32_t formatType = 0;
    EXPECT_EQ(testsupport::PartitionsFuzzDifference(data.data(), data.size(), &formatType), "");
    formatTypes.insert(formatType);
  });
  ASSERT_GT(files, 0);
  for (uint32_t ft : {FT_SFPD_NT, FT_PCAT, FT_NSR, FT_KZT}) EXPECT_TRUE(formatTypes.count(ft)) << ft;
}

TEST(HostScanCorpusReplay, EveryDriveStateScansWithinTheRules) {
  std::set<uint32_t> formatTypes;
  const int files = ForEachCorpusFile("host_corpus", [&](const std::string&, const std::vector<uint8_t>& data) {
    formatTypes.insert(testsupport::RunHostScanFuzzInput(data.data(), data.size()));
  });
  ASSERT_GT(files, 0);
  for (uint32_t ft : {FT_PCAT, FT_NSR, FT_SFPD_NT, FT_KZT, FT_UNFORMATTED, FT_OFFLINE, FT_NO_MEDIA, FT_UNKNOWN})
    EXPECT_TRUE(formatTypes.count(ft)) << "no corpus file gives format type " << ft;
}

TEST(RoundTripCorpusReplay, EveryEditReadsBackAsTheEditorHoldsIt) {
  const int files = ForEachCorpusFile("round_trip_corpus", [](const std::string&, const std::vector<uint8_t>& data) {
    EXPECT_EQ(testsupport::RoundTripFuzzDifference(data.data(), data.size()), "");
  });
  ASSERT_GT(files, 0);
}

TEST(VolumeCorpusReplay, LabelsWrittenReadBack) {
  const int files = ForEachCorpusFile("volume_corpus", [](const std::string&, const std::vector<uint8_t>& data) {
    EXPECT_EQ(testsupport::FatVolumeFuzzDifference(data.data(), data.size()), "");
    EXPECT_EQ(testsupport::NtfsVolumeFuzzDifference(data.data(), data.size()), "");
  });
  ASSERT_GT(files, 0);
}

// An NTFS volume is too large a seed to keep; it is made here, as a fuzz run starts from one.
TEST(VolumeCorpusReplay, NtfsVolumeMadeByMkntfs) {
  if (!testsupport::HaveTool("mkntfs")) GTEST_SKIP() << "mkntfs missing";
  testsupport::TempDir dir;
  const std::string image = dir / "ntfs.img";
  ASSERT_EQ(0, testsupport::RunCommand("truncate -s 2M " + image + " && mkntfs -F -Q -q -s 512 -L OLD " + image +
                                       " >/dev/null 2>&1"));
  std::ifstream in(image, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  testsupport::SparseImage sparse;
  sparse.Put(0, bytes.data(), bytes.size());
  for (uint8_t label : {0, 1, 2}) {
    const std::vector<uint8_t> input =
        testsupport::EncodeScanFuzzInput({0, false, false, false, 4096 - 64, label, 1}, sparse);
    EXPECT_EQ(testsupport::NtfsVolumeFuzzDifference(input.data(), input.size()), "") << int{label};
  }
}

// A real volume, damaged: the undamaged seeds mount and relabel, so the label code is
// reached; fields that would send the library outside the volume or after gigabytes of
// memory are refused before it starts.
TEST(NtfsCorpusReplay, DamagedVolumesFollowTheRules) {
  if (!testsupport::HaveTool("mkntfs")) GTEST_SKIP() << "mkntfs missing";
  std::set<std::string> relabelledSeeds;
  const int files = ForEachCorpusFile("ntfs_corpus", [&](const std::string& name, const std::vector<uint8_t>& data) {
    bool relabelled = false;
    EXPECT_EQ(testsupport::NtfsTemplateFuzzDifference(data.data(), data.size(), &relabelled), "");
    if (relabelled) relabelledSeeds.insert(name);
  });
  ASSERT_GT(files, 0);
  for (const char* seed : {"relabel-512", "relabel-2048", "unlabel-512"}) EXPECT_TRUE(relabelledSeeds.count(seed)) << seed;
  for (const char* seed : {"mft-record-2g-512", "index-record-huge-512", "mft-lcn-far-512", "mirror-lcn-far-2048",
                           "sectors-over-512"})
    EXPECT_FALSE(relabelledSeeds.count(seed)) << seed;
}

TEST(ScsiCorpusReplay, RepliesAreReadWithinTheRules) {
  const int files = ForEachCorpusFile("scsi_corpus", [](const std::string&, const std::vector<uint8_t>& data) {
    EXPECT_EQ(testsupport::ScsiFuzzDifference(data.data(), data.size()), "");
  });
  ASSERT_GT(files, 0);
}

TEST(TextCorpusReplay, AcceptedTextsSerialiseToThemselves) {
  std::set<int> parsers;
  const int files = ForEachCorpusFile("text_corpus", [&](const std::string&, const std::vector<uint8_t>& data) {
    EXPECT_EQ(fuzztext::TextFuzzDifference(data.data(), data.size()), "");
    if (!data.empty()) parsers.insert(data[0] % fuzztext::kParsers);
  });
  ASSERT_GT(files, 0);
  EXPECT_EQ(parsers.size(), static_cast<size_t>(fuzztext::kParsers)) << "a parser without a seed";
}

TEST(RescueMapCorpusReplay, AcceptedMapsReadBackAsWritten) {
  std::set<int> hints;
  const int files = ForEachCorpusFile("rescue_map_corpus", [&](const std::string&, const std::vector<uint8_t>& data) {
    EXPECT_EQ(testsupport::RescueMapFuzzDifference(data.data(), data.size()), "");
    if (!data.empty()) hints.insert(data[0] % 3);
  });
  ASSERT_GT(files, 0);
  EXPECT_EQ(hints.size(), 3u) << "a sector size without a seed";
}

// Each seed of the command lines holds to their rules; the seeds reach both tools and every
// kind of answer.
TEST(CommandLineCorpusReplay, EveryCommandLineIsRefusedAnsweredOrTakenWhole) {
  std::set<uint8_t> tools;
  const int files = ForEachCorpusFile("command_line_corpus", [&](const std::string&, const std::vector<uint8_t>& data) {
    EXPECT_EQ(fuzzcommandline::CommandLineFuzzDifference(data.data(), data.size()), "");
    if (!data.empty()) tools.insert(data[0] % 2);
  });
  ASSERT_GT(files, 0);
  EXPECT_EQ(tools.size(), 2u);
}

}  // namespace
