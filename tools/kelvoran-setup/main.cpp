// kelvoran-setup: the machine's setup program, run for C:\WINNT\system32\setup.exe.
//   kelvoran-setup [--machine DIR] /i SCRIPT
// SCRIPT is the installation script in DOS form (D:\DISK1\setup.inf, Z:\... for a Linux
// folder) or a Linux path. Exit status: 0 installed, 1 refused or failed (nothing changed),
// 2 bad arguments.
#include <iostream>
#include <string>
#include <vector>

#include "platform/machine/dos_paths.h"
#include "platform/machine/factories.h"
#include "platform/machine/machine_paths.h"
#include "platform/machine/text_file.h"
#include "setup_install.h"
#include "program/options.h"
#include "setup_script.h"

namespace {

constexpr const char* kUsage =
    "usage: kelvoran-setup [--machine DIR] /i SCRIPT\n"
    "       kelvoran-setup --help | --version\n";

int Fail(const std::string& message) {
  std::cerr << "kelvoran-setup: " << message << "\n";
  return 1;
}

bool SameNoCase(const std::string& a, const char* b) {
  std::string lower;
  for (char c : a) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == b;
}

}  // namespace

int main(int argc, char** argv) {
  std::string machineFlag, script;
  bool machineGiven = false, haveScript = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string why;
    tooloptions::Take t = tooloptions::TakeValue("--machine", argc, argv, &i, &machineFlag, &machineGiven, &why);
    if (t == tooloptions::Take::kNotThis && (SameNoCase(a, "/i") || a == "-i"))
      t = tooloptions::TakeValue(a, argc, argv, &i, &script, &haveScript, &why);
    if (t == tooloptions::Take::kBad) return tooloptions::UsageError("kelvoran-setup", why, kUsage);
    if (t == tooloptions::Take::kTaken) continue;
    if (a == "--help" || a == "-h" || a == "/?") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--version") {
      return tooloptions::PrintVersion("kelvoran-setup");
    } else if (tooloptions::IsOption(a)) {
      return tooloptions::UnknownOption("kelvoran-setup", a, kUsage);
    } else {
      return tooloptions::UsageError("kelvoran-setup", "unexpected argument '" + a + "'", kUsage);
    }
  }
  if (!haveScript) return tooloptions::UsageError("kelvoran-setup", "no script (/i SCRIPT)", kUsage);

  machine::MachinePaths paths{machine::ResolveMachineDir(machineFlag)};
  if (!machine::FileExists(paths.Config())) return Fail("no machine at " + paths.root);

  std::string scriptPath;
  if (script[0] == '/') {
    scriptPath = script;
  } else if (platform::Error e = machine::DosToLinuxPath(paths, script, &scriptPath); !platform::Ok(e)) {
    return Fail("cannot read the setup script " + script + ": " + platform::ErrorName(e));
  }
  std::string text, error;
  if (!machine::ReadTextFile(scriptPath, machine::kScriptFileLimit, &text, &error))
    return Fail("cannot read the setup script: " + error);
  CSetupScript parsed;
  if (!parsed.Parse(text, &error)) return Fail(script + ": " + error + "; nothing was installed");

  std::string systemFolder;
  if (!platform::Ok(machine::DosToLinuxPath(paths, "C:\\WINNT\\system32", &systemFolder)))
    return Fail("the machine has no system folder");
  std::string scriptFolder = scriptPath.substr(0, scriptPath.find_last_of('/'));
  if (scriptFolder.empty()) scriptFolder = "/";

  auto registry = machine::MakeRegistry(paths);
  CSetupInstall install(*registry);
  std::vector<std::string> report;
  if (!install.Install(parsed, scriptFolder, systemFolder, &report, &error))
    return Fail(error + "; nothing was installed");

  std::cout << "kelvoran-setup: installed " << (parsed.product.empty() ? std::string("from") : parsed.product + " from")
            << " " << script << "\n";
  for (const auto& line : report) std::cout << "  " << line << "\n";
  return 0;
}
