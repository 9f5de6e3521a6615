// A mistyped command name: the closest known name and the list of the names there are.
#include <algorithm>
#include <iostream>

#include "Cli.h"

namespace kavrix::cli {
namespace {

std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Whether `token` is an option of `app` that takes the next argument as its value.
bool TakesValue(const CLI::App& app, const std::string& token) {
  if (token.find('=') != std::string::npos) return false;
  const CLI::Option* opt = app.get_option_no_throw(token);
  return opt && opt->get_expected_min() > 0;
}

}  // namespace

bool ReportUnknownCommand(const CLI::App& app, const std::vector<std::string>& args) {
  const CLI::App* group = &app;
  std::string path = "kavrix";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& token = args[i];
    if (token.rfind("-", 0) == 0) {
      if (TakesValue(*group, token)) ++i;
      continue;
    }
    const auto subs = group->get_subcommands([](const CLI::App*) { return true; });
    if (subs.empty()) return false;
    const auto named = std::find_if(subs.begin(), subs.end(), [&](const CLI::App* sub) { return sub->check_name(token); });
    if (named != subs.end()) {
      group = *named;
      path += " " + token;
      continue;
    }
    std::string best;
    std::size_t bestDistance = 3;  // farther than two edits is no longer a typo
    for (const CLI::App* sub : subs) {
      const std::size_t d = EditDistance(token, sub->get_name());
      if (d < bestDistance) bestDistance = d, best = sub->get_name();
    }
    std::cerr << "kavrix: unknown command '" << path << " " << token << "'";
    if (!best.empty()) std::cerr << "; did you mean '" << path << " " << best << "'?";
    std::cerr << "\nThe commands of '" << path << "' are:";
    for (const CLI::App* sub : subs) std::cerr << " " << sub->get_name();
    std::cerr << "\n";
    return true;
  }
  return false;
}

}  // namespace kavrix::cli
