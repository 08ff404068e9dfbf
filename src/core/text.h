#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The program's texts are its own, byte for byte: what a run shows in the C
// locale and what the tests check. Catalogues (po/, gettext domain
// "thlogger-config") put them into the user's language for display only.
//
// Two kinds of text, translated at two places:
// - Messages (boxes, console lines) are made once and only shown: they are
//   translated where they are made, with Tr(), format strings included.
// - Control texts (labels, captions, list entries) are also state: the passes
//   and the commands compare captions such as "Configure". The form keeps
//   the program's text; the window translates what it shows, with
//   DisplayText(). Where they are written they are marked with N_() so that
//   xgettext finds them.
// The window's own texts (title, menus, About box) and Qt's own strings come
// from Qt's catalogues instead; no text is in both.

inline constexpr const char* kTextDomain = "thlogger-config";

// Marks a control text for the catalogues; it stays what it is.
constexpr const char* N_(const char* text) { return text; }

// The text in the user's language; the text itself where the catalogue has
// none (and always for an empty text, which gettext would answer with the
// catalogue's header).
const char* Tr(const char* text);

// `pattern` (translated already, or not) with each "{}" replaced by the next
// value, in order; holes beyond the values stay as they are. Used instead of
// printf formats, which a faulty translation could make read the wrong
// arguments.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// A control text as the window shows it: the catalogue's translation of the
// whole text, else of the template it was made from (a number or a name put
// into a marked text with {} in its place), else the text unchanged.
std::string DisplayText(std::string_view text);

// The catalogue the texts come from: "en", "zh_CN", or empty for the
// program's own texts. The window takes its own catalogues (and Qt's) for the
// same language, so that one decision holds for every text.
std::string CatalogueLanguage();

// Points gettext at the catalogues: the installed ones beside the program
// (<prefix>/share/locale), else those of the build tree. Takes the user's
// locale for texts, keeping the C locale's decimal point for numbers.
void UseCatalogues();
