#include "tests/e2e/catalogue_texts.h"

#include <cstdio>

namespace {

// A null pointer marks a language that has no text for the id; CatalogueText turns it into an
// empty string.
struct CatalogueRow {
  int id;
  const char* japanese;  // also the Simplified Chinese table, but for 1108
  const char* traditionalChinese;
  const char* korean;
};

const CatalogueRow kCatalogue[] = {
    {1000, u8"アップデート中エラーが発生しました。", u8"更新時發生錯誤。", u8"업데이트 중에 오류가 발생했습니다."},
    {1001, u8"アップデートが完了しました。", u8"已完成更新。", u8"업데이트를 완료했습니다."},
    {1100, u8"アップデートをキャンセルしました。", u8"已取消更新。", u8"업데이트를 취소했습니다."},
    {1101, u8"インストール情報が正しくありません。\nアンインストールしてから再インストールをしてください。",
     u8"安裝情報不正確。\n請移除後再安裝一遍。", u8"설치정보가 올바르지 않습니다.\n삭제한 후, 재설치하십시오."},
    {1102, u8"ファイルの更新中にエラーが発生しました。", u8"更新檔案時發生錯誤。",
     u8"파일 갱신 중에 오류가 발생했습니다."},
    {1103, u8"レジストリの更新中にエラーが発生しました。", u8"更新目錄時途中發生錯誤。",
     u8"레지스트리 갱신 중에 오류가 발생했습니다."},
    {1104, u8"バージョン情報が壊れています。\nアンインストールしてから再インストールしてください。",
     u8"版本情報損壞。\n請移除後再安裝一遍。", u8"버전 정보가 파손되어 있습니다.\n삭제한 후, 재설치하십시오."},
    {1105, u8"アップデートの準備中にエラーが発生したため、アップデートを中止します。",
     u8"在準備更新時發生錯誤，因此中止更新。", u8"업데이트 준비 중에 오류가 발생했습니다. 업데이트를 중지하겠습니다."},
    {1106, u8"ハードディスクの容量が足りません。\n空き容量を確認してください。", u8"硬體空間不足。\n請確認剩餘空間。",
     u8"하드 디스크 공간이 부족합니다. \n사용 가능한 공간을 확인해 주십시오."},
    {1107, u8"アップデート中にエラーが発生しました。\n再試行しますか？", u8"更新時發生錯誤。\n要再執行一遍嗎？",
     u8"업데이트 중에 오류가 발생했습니다.\n재실행하겠습니까？"},
    {1108,
     u8"このアップデートプログラムはVer.1.1以降の製品を対象としています。\nVer.1."
     u8"1にアップデートしてから実行してください。",
     nullptr, nullptr},
    {2000, u8"アップデートの準備をしています・・・", u8"正在準備更新…", u8"업데이트 준비 중입니다."},
    {2001, u8"ファイルの更新中です・・・", u8"正在更新檔案…", u8"파일을 갱신하고 있습니다."},
    {2002, u8"レジストリを更新しています・・・", u8"正在更新目錄…", u8"레지스트리를 갱신하고 있습니다."},
    {3000, u8"致命的なエラーが発生したため、アップデートを中止します。", u8"系統發生嚴重錯誤，因此中止更新。",
     u8"치명적인 오류가 발생했습니다. 업데이트를 중지하겠습니다."},
    {4000, u8"アプリケーションが起動しています。\nアプリケーションが終了するのを待ちますか？",
     u8"應用程式正在啟動中。\n要等應用程式執行完畢嗎？",
     u8"프로그램을 기동하고 있습니다.\n프로그램이 종료될 때까지 대기하겠습니까？"},
    {4001, u8"確認", u8"確認", u8"확인"},
    {4002, u8"エラー", u8"錯誤", u8"오류"},
};

// Codes outside the listed ranges fall through to the general text 1000: 310 gives 1102, but 311
// gives 1000.
int CatalogueId(int code) {
  if (code == 1) return 1100;
  if (code >= 100 && code <= 106) return 1105;
  if (code == 209) return 1101;
  if ((code >= 300 && code <= 310) || (code >= 400 && code <= 420)) return 1102;
  if (code >= 500 && code <= 510) return 1103;
  if (code == 600 || code == 604) return 3000;
  if (code == 601 || code == 602) return 1101;
  if (code == 603) return 1104;
  if (code == 700) return 1106;
  return 1000;
}

}  // namespace

std::string CatalogueText(Language language, int id) {
  for (const CatalogueRow& row : kCatalogue) {
    if (row.id != id) continue;
    const char* text = nullptr;
    switch (language) {
      case Language::kJapanese:
        text = row.japanese;
        break;
      case Language::kTraditionalChinese:
        text = row.traditionalChinese;
        break;
      case Language::kKorean:
        text = row.korean;
        break;
      case Language::kSimplifiedChinese:
        text = id == 1108 ? nullptr : row.japanese;
        break;
    }
    return text == nullptr ? "" : text;
  }
  return "";
}

std::string ErrorMessage(Language language, int code, unsigned osError, const std::string& fileName,
                         const std::string& errorNote) {
  // The longest result, with an eleven-character code and a ten-digit error, takes 24 characters
  // and the terminator, so 32 bytes suffice.
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, "(%d:%u)", code, osError);
  std::string message = CatalogueText(language, CatalogueId(code)) + numbers;
  // The file line is added even for an empty name, which leaves a bare line break, whereas an
  // empty note adds nothing. Code 505 with a note gets the note but no file line.
  if (code >= 200 && code <= 420) message += "\n" + fileName;
  if (code >= 200 && code <= 510 && !errorNote.empty()) message += "\n" + errorNote;
  return message;
}

std::string ErrorDialogLine(Language language, const std::string& text) {
  // The text goes in unescaped, so a message of several lines keeps its line breaks inside the
  // quotes.
  return "message: caption=\"" + CatalogueText(language, 4002) + "\" text=\"" + text + "\"";
}

std::string InformationDialogLine(Language language, const std::string& text) {
  return "message: caption=\"" + CatalogueText(language, 4001) + "\" text=\"" + text + "\"";
}

std::string BoxLine(const std::string& caption, const std::string& text) {
  return "box: caption=\"" + caption + "\" text=\"" + text + "\"";
}
