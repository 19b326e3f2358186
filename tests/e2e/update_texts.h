// The texts that make_updates.py writes into the updates' configurations, in UTF-8.
#pragma once
#include <string>

constexpr const char* kCompletionMessage = u8"バージョン2.0へのアップデートが終わりました。";
constexpr const char* kConfirmationQuestion = u8"バージョン2.0にアップデートしますか？";

// The error note of the updates in a code page's language.
inline std::string ErrorNote(int codePage) {
  switch (codePage) {
    case 950:
      return u8"如果問題持續，請聯絡客服中心。";
    case 949:
      return u8"문제가 계속되면 고객 센터에 문의하십시오.";
    case 936:
      return u8"如果问题持续，请联系客服中心。";
    default:
      return u8"問題が続くときはサポートセンターにお問い合わせください。";
  }
}
