// `assign N LETTERS`: as the Assign Drive command: open the drive for editing, build the new
// letter map the way the Assign Drive Letter dialog does, ask 188, assign.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/resource_ids.h"
#include "app/kelvoran_doc.h"
#include "tools/kelvoran-cli/cli.h"

namespace cli {

constexpr size_t kMaxLetters = 8;

int AssignCommand(Context& ctx) {
  if (ctx.args.size() != 2) {
    std::fprintf(stderr, "usage: kelvoran-cli assign N LETTERS   (e.g. assign 0 EFG)\n");
    return kExitUsage;
  }
  const int n = DriveArgument(ctx, ctx.args[0]);
  if (n == kDriveRefused) return kExitFailed;
  if (n < 0) return NoSuchDrive(ctx.args[0]);
  std::string letters;
  for (char c : ctx.args[1]) letters += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (letters.empty() || letters.size() > kMaxLetters) {
    std::fprintf(stderr, "kelvoran-cli: give 1 to %zu letters\n", kMaxLetters);
    return kExitUsage;
  }
  for (size_t i = 0; i < letters.size(); ++i) {
    if (letters[i] < 'D' || letters[i] > 'Z' || letters.find(letters[i]) != i) {
      std::fprintf(stderr, "kelvoran-cli: letters are D to Z, each once: %s\n", ctx.args[1].c_str());
      return kExitUsage;
    }
  }

  CKELVORANDoc& doc = *ctx.doc;
  if (doc.BeginEdit(n, 0) != 1) {
    // As in the window, letters go to the partitions of an opened medium.
    if (doc.drive(n)->mediaInfo.formatType == FT_NO_MEDIA)
      std::fprintf(stderr,
                   "kelvoran-cli: MO %d holds no medium to assign letters to; "
                   "kelvoran-machine letters %d LETTERS stores them for the next boot\n",
                   n, n);
    return kExitFailed;
  }
  uint8_t map[32];
  doc.GetLetterMap(map);
  // Letters of other devices that are free by now are offered again; this drive's own stay.
  for (int i = 2; i < 26; ++i) {
    if (map[i] != DL_OTHER && map[i] != DL_FREE) continue;
    std::string target;
    map[i] = platform::Ok(ctx.host.dosDevices->Query(std::string(1, static_cast<char>('a' + i)) + ":", &target))
                 ? DL_OTHER
                 : DL_FREE;
  }
  for (char c : letters) {
    if (map[c - 'A'] == DL_OTHER) {
      std::fprintf(stderr, "kelvoran-cli: %c: is in use by another device\n", c);
      doc.CancelEdit();
      return kExitFailed;
    }
  }
  uint8_t next[32];
  for (int i = 0; i < 32; ++i) next[i] = map[i] == DL_FREE ? DL_FREE : 0;
  for (size_t k = 0; k < letters.size(); ++k) next[letters[k] - 'A'] = static_cast<uint8_t>(k + 1);

  if (doc.ShowDocMessage(QST_ASSIGN) != platform::kIdYes) {
    doc.CancelEdit();
    return kExitFailed;
  }
  if (doc.AssignLetters(next) != 1) return kExitFailed;  // 175 or 176 was shown
  std::printf("MO %d: letters %s\n", n, letters.c_str());
  return kExitOk;
}

}  // namespace cli
