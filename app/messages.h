// Error code to message: the catalogue text, the code and the last operating-system error.
#pragma once
#include <string>

// Catalogue id for code (first matching range); 0 when the code has no text.
unsigned MessageIdForCode(int code);

// "%s(%d:%u)" of the code's text, the code and the last operating-system error.
std::string MessageText(int code);
