#include <string>

#include "facade/drelctl.h"
#include "logging/log.h"
#include "util/strings.h"

namespace drel::facade {

bool Drelctl::askForConfirmation(const std::string& question) {
  logging::ForceWriteToStdErr(question + " [y/N]: ");
  std::string line;
  // A last line without a line break still counts; end of input before any
  // character does not.
  if (!std::getline(*in_, line)) return false;
  std::vector<std::string> words = util::Fields(line);
  return words.size() == 1 && (words[0] == "y" || words[0] == "Y");
}

util::Status Drelctl::confirm(bool skip, const std::string& question) {
  if (skip || askForConfirmation(question)) return {};
  return util::Failf("aborted");
}

}  // namespace drel::facade
