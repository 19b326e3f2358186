// The texts a player reads, as the message catalogue must hold them, in UTF-8 (the dialog driver
// reports what a dialog shows in UTF-8); and the messages the update dialog builds from them.
#pragma once
#include <string>

enum class Language { kJapanese, kTraditionalChinese, kKorean, kSimplifiedChinese };

// Catalogue text of an id in a language; "" where the language has none.
std::string CatalogueText(Language language, int id);

// The message for an error code: text, code and operating-system error; for codes 200-420 a line
// with the current file name, for 200-510 a line with the error note when there is one.
std::string ErrorMessage(Language language, int code, unsigned osError, const std::string& fileName = "",
                         const std::string& errorNote = "");

// The driver's lines for a message dialog of the error or information kind, and for a message box.
std::string ErrorDialogLine(Language language, const std::string& text);
std::string InformationDialogLine(Language language, const std::string& text);
std::string BoxLine(const std::string& caption, const std::string& text);
