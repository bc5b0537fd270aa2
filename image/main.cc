// larvix-image: makes the executable from a runtime image, the application
// folder and the start-up script, or inspects a finished one.
#include <iostream>
#include <string>
#include <vector>

#include "builder.h"
#include "error.h"
#include "image_report.h"
#include "integrity.h"
#include "interrupt_cleanup.h"
#include "file_io.h"
#include "layout.h"
#include "options.h"
#include "require_scanner.h"

// Each action returns its own exit status from the switch. An Error is reported as a plain
// message, while any other standard exception is marked as internal; both then reach the final
// return of 1.
int main(int argc, char** argv) {
  using namespace larvix::image;
  try {
    const Options options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (options.action) {
      case Options::Action::kHelp:
        std::cout << HelpText();
        return 0;
      case Options::Action::kInspect:
        std::cout << DescribeImage(options.report_file, options.runtime);
        return 0;
      case Options::Action::kVerify: {
        const Verification found = VerifyImage(options.report_file);
        const std::string name = options.report_file.string();
        for (const std::string& line : found.damaged) std::cout << name << ": damaged: " << line << '\n';
        // Damage is a result and not an exception: the lines go to standard output and only the
        // status tells scripts about it.
        if (!found.damaged.empty()) return 1;
        std::cout << name << ": intact: its " << found.stripes
                  << " stripes, index, prelude, " << (found.prelude_cache ? "prelude code cache, " : "")
                  << "and runtime image match the hashes stored when it was made\n";
        return 0;
      }
      case Options::Action::kScan:
        for (const auto& script : options.scan) {
          const ModuleScan scan = ScanModuleRequests(ReadWholeFile(script));
          for (const ModuleRequest& request : scan.requests) {
            // The request is printed as JSON so that a tab or line break in it cannot break up the
            // tab-separated line.
            std::cout << script.string() << '\t' << RequestKindName(request.kind) << '\t'
                      << ScriptSafeJsonString(request.specifier, script.string()) << '\n';
          }
          if (scan.module_syntax) std::cout << script.string() << "\tmodule syntax\n";
        }
        return 0;
      case Options::Action::kBuild: {
        // Installed before BuildImage starts, so that it is in place for the whole build.
        interrupt_cleanup::Install();
        const BuildReport report = BuildImage(options);
        // These are warnings only: they go to standard error, the summary still follows on
        // standard output, and the status stays 0.
        for (const std::string& line : report.failing_own_requests) {
          std::cerr << "larvix-image: warning: " << line
                    << ": nothing stored answers it, so it fails at run time\n";
        }
        std::cout << Summary(options, report);
        return 0;
      }
    }
  } catch (const Error& error) {
    std::cerr << "larvix-image: " << error.what() << "\n";
  } catch (const std::exception& error) {
    std::cerr << "larvix-image: internal error: " << error.what() << "\n";
  }
  return 1;
}
