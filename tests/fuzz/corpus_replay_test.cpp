// Every file of the scan fuzzer's corpus goes through the fuzzer's own entry function.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "media/mo_media_info.h"
#include "support/scan_fuzz_input.h"
#include "support/test_paths.h"

namespace {

TEST(ScanCorpusReplay, EveryCorpusFileScansWithinTheRules) {
  const std::filesystem::path dir = testsupport::SourcePath("tests/fuzz/corpus");
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::set<uint32_t> formatTypes;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    formatTypes.insert(testsupport::RunScanFuzzInput(data.data(), data.size()).formatType);
    ++files;
  }
  ASSERT_GT(files, 0);
  // The seeds reach every recogniser; were the description form to drift from the seeds,
  // they would all fall to "UNKNOWN FORMAT".
  for (uint32_t ft : {FT_SFPD_NT, FT_SFPD_DOS, FT_PCAT, FT_NSR, FT_KZT, FT_UNKNOWN})
    EXPECT_TRUE(formatTypes.count(ft)) << "no corpus file gives format type " << ft;
}

}  // namespace
