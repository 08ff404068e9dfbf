#include "core/text.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <string>
#include <sys/stat.h>

namespace {

// Control texts made from a marked text with a value in it: the value, and
// the text around it, which the catalogue translates as one template.
constexpr const char* kTemplates[] = {
    N_("FW Version:{}"),
    N_("Fw Version:{}"),
    N_("Longest Recording Time:{} Hours"),
    N_("Longest recording time:{} days"),
    N_("升级中({}%)"),
};

std::string Translated(std::string_view text) {
  const std::string own(text);
  return Tr(own.c_str());
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const char* Tr(const char* text) {
  if (text == nullptr || *text == '\0') return text;
  return ::dgettext(kTextDomain, text);
}

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto value = values.begin();
  for (std::size_t at = 0; at < pattern.size();) {
    if (value != values.end() && pattern.compare(at, 2, "{}") == 0) {
      out.append(*value++);
      at += 2;
    } else {
      out.push_back(pattern[at++]);
    }
  }
  return out;
}

std::string DisplayText(std::string_view text) {
  if (text.empty()) return {};
  std::string whole = Translated(text);
  if (whole != text) return whole;
  for (const char* pattern : kTemplates) {
    const std::string_view shape(pattern);
    const std::size_t hole = shape.find("{}");
    const std::string_view before = shape.substr(0, hole);
    const std::string_view after = shape.substr(hole + 2);
    if (text.size() <= before.size() + after.size() || !text.starts_with(before) ||
        !text.ends_with(after))
      continue;
    const std::string_view value =
        text.substr(before.size(), text.size() - before.size() - after.size());
    std::string translated = Tr(pattern);
    const std::size_t at = translated.find("{}");
    if (at == std::string::npos) return whole;  // a broken entry: the text as it is
    return translated.replace(at, 2, value);
  }
  return whole;
}

std::string CatalogueLanguage() {
  // One text each catalogue changes: the Chinese one, the English one.
  if (std::strcmp(Tr("Plug Device"), "Plug Device") != 0) return "zh_CN";
  if (std::strcmp(Tr("升级失败!"), "升级失败!") != 0) return "en";
  return {};
}

void UseCatalogues() {
  std::setlocale(LC_ALL, "");
  // Numbers the logger and the form exchange always use a decimal point.
  std::setlocale(LC_NUMERIC, "C");
  std::string dir;
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string path(exe, static_cast<std::size_t>(n));
    path.resize(path.rfind('/'));
    const std::string installed = path + "/../share/locale";
    if (IsDirectory(installed + "/zh_CN/LC_MESSAGES")) dir = installed;
  }
#ifdef THLOGGER_BUILD_LOCALE_DIR
  if (dir.empty()) dir = THLOGGER_BUILD_LOCALE_DIR;
#endif
  if (!dir.empty()) ::bindtextdomain(kTextDomain, dir.c_str());
  ::bind_textdomain_codeset(kTextDomain, "UTF-8");

  // A language without a catalogue gets English, not the program's mix of
  // English and Chinese; the C locale keeps the program's own texts.
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  const std::string_view locale = messages != nullptr ? messages : "C";
  if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return;
  if (!CatalogueLanguage().empty()) return;
  const char* language = std::getenv("LANGUAGE");
  const std::string list = language != nullptr && *language != '\0' ? std::string(language) + ":en" : "en";
  ::setenv("LANGUAGE", list.c_str(), 1);
  std::setlocale(LC_MESSAGES, "");  // makes gettext look for its catalogue again
}
