#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/message_dialog.h"
#include "app/updater_app.h"
#include "common/resource_ids.h"
#include "framework/string_table.h"

namespace {

// The running dialog as the user would see it, measured from inside its modal loop.
struct Measured {
  bool found = false;
  std::string caption;
  std::string editText;
  RECT window = {};  // screen coordinates
  RECT client = {};
  RECT edit = {};  // the rest in the dialog's client coordinates
  RECT ok = {};
  bool okVisible = false;
  int lineCount = 0;
  int lineHeight = 0;                 // of the edit control's font
  int textWidth = 0;                  // of the whole text on one line, in that font
  COLORREF background = CLR_INVALID;  // painted at the client area's corner
  int textPixels = 0;                 // painted in the edit area in another colour
  DWORD dialogStyle = 0;
  DWORD editStyle = 0;
  DWORD okStyle = 0;
  LOGFONTA font = {};        // the dialog's
  RECT resourceClient = {};  // the template's rectangles in pixels
  RECT resourceEdit = {};
  RECT resourceOk = {};
};

// A timer callback takes no pointer of the caller's, so the snapshot to fill is passed here. It is
// null except while RunAndMeasure runs a dialog.
Measured* g_measuring = nullptr;

// GetWindowRect gives screen coordinates; mapping the rectangle as two points from the screen (the
// null window) turns both corners into the dialog's client coordinates.
RECT ChildRect(HWND dialog, int id) {
  RECT rect;
  ::GetWindowRect(::GetDlgItem(dialog, id), &rect);
  ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// A template rectangle in pixels, converted as dialog creation does: position and size each on its own.
RECT DialogUnits(HWND dialog, int x, int y, int width, int height) {
  RECT units = {x, y, width, height};
  ::MapDialogRect(dialog, &units);
  // After the mapping, right and bottom still hold a width and a height. For the edit area 7 and
  // 172 are converted, not the edges 7 and 179, whose rounding could put the right edge a pixel
  // off.
  return {units.left, units.top, units.left + units.right, units.top + units.bottom};
}

BOOL CALLBACK FindMessageDialog(HWND window, LPARAM found) {
  char className[16] = {};
  ::GetClassNameA(window, className, sizeof className);
  // "#32770" is the window class of the platform's dialogs; the edit control's id tells the
  // message dialog from other dialogs of the thread. A longer class name is cut to fit the array
  // and cannot match.
  if (std::string(className) == "#32770" && ::GetDlgItem(window, IDC_MESSAGE_EDIT) != nullptr) {
    *reinterpret_cast<HWND*>(found) = window;
    // FALSE ends the enumeration, so the first match is the one kept.
    return FALSE;
  }
  return TRUE;
}

// Takes everything while the windows exist, since none of it can be asked for after DoModal
// returns. The text measurements need the edit control's font, and the pixels need finished
// painting, so each is prepared just before it is read.
void Measure(HWND dialog, Measured& m) {
  char text[4096] = {};
  ::GetWindowTextA(dialog, text, sizeof text);
  m.caption = text;
  HWND edit = ::GetDlgItem(dialog, IDC_MESSAGE_EDIT);
  ::GetWindowTextA(edit, text, sizeof text);
  m.editText = text;
  ::GetWindowRect(dialog, &m.window);
  ::GetClientRect(dialog, &m.client);
  m.edit = ChildRect(dialog, IDC_MESSAGE_EDIT);
  m.ok = ChildRect(dialog, IDOK);
  // IsWindowVisible also looks at the parents, so this is true only when the dialog itself is
  // shown.
  m.okVisible = ::IsWindowVisible(::GetDlgItem(dialog, IDOK)) != FALSE;
  m.lineCount = static_cast<int>(::SendMessageA(edit, EM_GETLINECOUNT, 0, 0));
  HDC dc = ::GetDC(edit);
  // A fresh device context has the system font selected; without this step the line height and
  // text width would be those of the wrong font. The old font goes back before the context is
  // released.
  HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(edit, WM_GETFONT, 0, 0)));
  TEXTMETRICA metrics = {};
  ::GetTextMetricsA(dc, &metrics);
  m.lineHeight = metrics.tmHeight;
  // This function does not break lines, so the width is of use only for a text without line
  // breaks, as in the wrapping case.
  SIZE extent = {};
  ::GetTextExtentPoint32A(dc, m.editText.c_str(), static_cast<int>(m.editText.size()), &extent);
  m.textWidth = extent.cx;
  ::SelectObject(dc, previous);
  ::ReleaseDC(edit, dc);
  ::RedrawWindow(dialog, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  // RedrawWindow has just carried out the pending painting at once; without it the pixels could be
  // read before the text is drawn.
  HDC dialogDc = ::GetDC(dialog);
  // The pixel at (1, 1) lies in the margin outside the edit area and the button, so it shows the
  // bare dialog colour that the edit area's pixels are compared with.
  m.background = ::GetPixel(dialogDc, 1, 1);
  for (int y = m.edit.top; y < m.edit.bottom; ++y) {
    for (int x = m.edit.left; x < m.edit.right; ++x) m.textPixels += ::GetPixel(dialogDc, x, y) != m.background;
  }
  ::ReleaseDC(dialog, dialogDc);
  m.dialogStyle = static_cast<DWORD>(::GetWindowLongA(dialog, GWL_STYLE));
  m.editStyle = static_cast<DWORD>(::GetWindowLongA(edit, GWL_STYLE));
  m.okStyle = static_cast<DWORD>(::GetWindowLongA(::GetDlgItem(dialog, IDOK), GWL_STYLE));
  ::GetObjectA(reinterpret_cast<HGDIOBJ>(::SendMessageA(dialog, WM_GETFONT, 0, 0)), sizeof m.font, &m.font);
  // These are the template's sizes in dialog units, mapped while the dialog exists because the
  // mapping depends on its font. A change to the template must be repeated here.
  m.resourceClient = DialogUnits(dialog, 0, 0, 186, 86);
  m.resourceEdit = DialogUnits(dialog, 7, 7, 172, 53);
  // The template's button is not centred: it starts at 64, while (186 - 50) / 2 is 68. That lets
  // the tests tell the template's layout from the fitted one.
  m.resourceOk = DialogUnits(dialog, 64, 65, 50, 14);
  m.found = true;
}

// Thread timers run in the dialog's own modal loop: measure once it is up, then press OK.
void CALLBACK OnTick(HWND, UINT, UINT_PTR, DWORD) {
  HWND dialog = nullptr;
  ::EnumThreadWindows(::GetCurrentThreadId(), FindMessageDialog, reinterpret_cast<LPARAM>(&dialog));
  // An empty message leaves the dialog to the platform, which shows it once its queue is empty.
  if (dialog == nullptr || !::IsWindowVisible(dialog) || g_measuring == nullptr || g_measuring->found) return;
  Measure(dialog, *g_measuring);
  ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
}

// Runs the dialog to its end and returns what was measured. The failures are EXPECT checks because
// Google Test's fatal ones cannot be used in a function that returns a value.
Measured RunAndMeasure(CMsgDialog& dialog) {
  Measured measured;
  g_measuring = &measured;
  // Without a window the system chooses the timer's id, and that id is needed to stop it. The
  // timer must start before DoModal, whose loop delivers the ticks every 20 milliseconds or so.
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, OnTick);
  const INT_PTR result = dialog.DoModal();
  ::KillTimer(nullptr, timer);
  // measured is a local variable, so the pointer is cleared before the function returns.
  g_measuring = nullptr;
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(measured.found);
  return measured;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }
// Seven vertical dialog units in pixels, from the system font's base units and not from the
// dialog's font: a base height of 16 gives 16 * 7 / 8 = 14.
int Margin() { return HIWORD(::GetDialogBaseUnits()) * 7 / 8; }

// A plain top-level window for the message dialog to centre on.
class OwnerWindow : public CWnd {
 public:
  // A popup without a caption takes the given size as it is, which the centring sums rely on, even
  // for the owner of 101 by 33.
  OwnerWindow(int x, int y, int width, int height) {
    m_hWnd = ::CreateWindowExA(0, "STATIC", "owner", WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr, nullptr,
                               ::GetModuleHandleA(nullptr), nullptr);
  }
  ~OwnerWindow() override { ::DestroyWindow(m_hWnd); }
};

// Makes window the application's main window for one test, as the update dialog is in a run.
class MainWindow {
 public:
  // Holds the pointer without owning the window. Declare it after the window, so that it is
  // destroyed first and the application is not left with a pointer to a window that has gone.
  explicit MainWindow(CWnd* window) { GetUpdaterApp().m_pMainWnd = window; }
  ~MainWindow() { GetUpdaterApp().m_pMainWnd = nullptr; }
};

struct FitCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  const char* message;
  int lines;  // 0: a long line, wrapped by the control
};

void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

// 40 times 9 characters and "end" make 363 characters without a line break. The string lives as
// long as the program, so the pointer that FitCase keeps to it stays valid.
const std::string kLongLine = [] {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "wrapping ";
  return text + "end";
}();

class FitToTextTest : public ::testing::TestWithParam<FitCase> {};

// Checks the whole fitted layout from top to bottom: margin, text, margin, button, margin. Just
// the text height varies with the message. With a margin of 14 and three lines of 13, the button
// starts at 39 + 28 = 67 and the client area is 42 + 39 pixels plus the button's height.
TEST_P(FitToTextTest, HeightFollowsTheLinesWidthStaysTheResources) {
  CMsgDialog dialog(GetParam().message, CMsgDialog::kError);
  const Measured m = RunAndMeasure(dialog);
  ASSERT_TRUE(m.found);
  const int margin = Margin();
  const int textHeight = m.lineCount * m.lineHeight;

  if (GetParam().lines > 0) {
    EXPECT_EQ(m.lineCount, GetParam().lines);
  } else {
    // Every wrapped line counts: at least as many lines as the text needs at the edit's width.
    EXPECT_GE(m.lineCount, (m.textWidth + Width(m.edit) - 1) / Width(m.edit));
    // For a text 1000 pixels wide in an edit area of 300, the bound above is (1000 + 299) / 300 =
    // 4. This fixed bound makes sure that the text really wraps, whatever the font.
    EXPECT_GE(m.lineCount, 3);
  }
  // The control holds the text with its breaks already turned into CR LF, so it is compared with
  // the dialog's text and not with the message passed in.
  EXPECT_EQ(m.editText, dialog.Text());

  // The edit area: as many lines high as it shows, where and as wide as the resource puts it.
  EXPECT_EQ(Height(m.edit), textHeight);
  EXPECT_EQ(m.edit.left, m.resourceEdit.left);
  EXPECT_EQ(m.edit.top, m.resourceEdit.top);
  EXPECT_EQ(Width(m.edit), Width(m.resourceEdit));

  // The button: its own size, centred, two margins below the text height.
  EXPECT_EQ(Width(m.ok), Width(m.resourceOk));
  EXPECT_EQ(Height(m.ok), Height(m.resourceOk));
  EXPECT_EQ(m.ok.top, textHeight + 2 * margin);
  EXPECT_EQ(m.ok.left, (Width(m.client) - Width(m.ok)) / 2);
  EXPECT_TRUE(m.okVisible);

  // The client area ends a margin below the button; its width is the resource's.
  EXPECT_EQ(Height(m.client), 3 * margin + Height(m.ok) + textHeight);
  EXPECT_EQ(m.client.bottom - m.ok.bottom, margin);
  EXPECT_EQ(Width(m.client), Width(m.resourceClient));
}

INSTANTIATE_TEST_SUITE_P(Texts, FitToTextTest,
                         ::testing::Values(FitCase{"OneLine", "Short message.(305:5)", 1},
                                           FitCase{"ThreeLinesByLineFeeds", "first\nsecond\nthird", 3},
                                           FitCase{"ThreeLinesByCarriageReturns", "first\rsecond\rthird", 3},
                                           FitCase{"ThreeLinesByCrLf", "first\r\nsecond\r\nthird", 3},
                                           FitCase{"EmptyLineBetween", "first\n\nthird", 3},
                                           FitCase{"EmptyLineBehind", "text(200:0)\n", 2},
                                           FitCase{"LongLineWraps", kLongLine.c_str(), 0}),
                         [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST(FitToText, OneLineIsOneLineHighInTheEditFont) {
  CMsgDialog dialog("Short message.", CMsgDialog::kError);
  const Measured m = RunAndMeasure(dialog);
  EXPECT_EQ(m.lineCount, 1);
  EXPECT_GT(m.lineHeight, 0);
  EXPECT_EQ(Height(m.edit), m.lineHeight);
  EXPECT_EQ(m.ok.top, m.lineHeight + 2 * Margin());
}

// The empty message is included because it keeps the template's layout; fitting the others must
// not change the width from that.
TEST(FitToText, WindowWidthIsTheSameForEveryText) {
  CMsgDialog empty("", CMsgDialog::kError);
  CMsgDialog one("one line", CMsgDialog::kError);
  CMsgDialog three("a\nb\nc", CMsgDialog::kError);
  CMsgDialog wrapped(kLongLine.c_str(), CMsgDialog::kError);
  const int width = Width(RunAndMeasure(empty).window);
  EXPECT_EQ(Width(RunAndMeasure(one).window), width);
  EXPECT_EQ(Width(RunAndMeasure(three).window), width);
  EXPECT_EQ(Width(RunAndMeasure(wrapped).window), width);
}

TEST(FitToText, MoreLinesMakeTheDialogTaller) {
  CMsgDialog one("one line", CMsgDialog::kError);
  CMsgDialog three("a\nb\nc", CMsgDialog::kError);
  const Measured a = RunAndMeasure(one);
  const Measured b = RunAndMeasure(three);
  // Three lines against one: the margins, button and frame cancel out, which leaves two line
  // heights.
  EXPECT_EQ(Height(b.window) - Height(a.window), 2 * a.lineHeight);
}

// Without text there is nothing to fit, so even the button stays at the template's place instead
// of being centred.
TEST(FitToText, EmptyMessageKeepsTheResourceLayout) {
  CMsgDialog dialog(nullptr, CMsgDialog::kError);
  const Measured m = RunAndMeasure(dialog);
  EXPECT_EQ(m.editText, "");
  EXPECT_EQ(Width(m.client), Width(m.resourceClient));
  EXPECT_EQ(Height(m.client), Height(m.resourceClient));
  EXPECT_TRUE(::EqualRect(&m.edit, &m.resourceEdit));
  EXPECT_TRUE(::EqualRect(&m.ok, &m.resourceOk));
}

// The dialog and its text are drawn: the face colour behind, the text's pixels in the edit area.
TEST(MessageDialogPaint, DialogAndTextArePainted) {
  CMsgDialog dialog("painted text\nsecond line", CMsgDialog::kError);
  const Measured m = RunAndMeasure(dialog);
  EXPECT_EQ(m.background, ::GetSysColor(COLOR_BTNFACE));
  EXPECT_GT(m.textPixels, 50);
  // Glyph strokes, not an unpainted (black) block.
  EXPECT_LT(m.textPixels, Width(m.edit) * Height(m.edit) / 2);
}

// The counterpart of the test above: with no text the count is 0, so the pixels counted there come
// from the text and not from a border or caret.
TEST(MessageDialogPaint, EmptyTextLeavesTheAreaPlain) {
  CMsgDialog dialog("", CMsgDialog::kError);
  const Measured m = RunAndMeasure(dialog);
  EXPECT_EQ(m.background, ::GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(m.textPixels, 0);
}

TEST(MessageDialogResource, IsAModalFramePopupWithAReadOnlyTextAreaAndOk) {
  CMsgDialog dialog("message", CMsgDialog::kError);
  const Measured m = RunAndMeasure(dialog);
  EXPECT_EQ(m.dialogStyle & (WS_POPUP | WS_CAPTION | DS_MODALFRAME),
            static_cast<DWORD>(WS_POPUP | WS_CAPTION | DS_MODALFRAME));
  EXPECT_EQ(m.dialogStyle & WS_SYSMENU, 0u);
  EXPECT_EQ(m.editStyle & (ES_MULTILINE | ES_READONLY | WS_TABSTOP),
            static_cast<DWORD>(ES_MULTILINE | ES_READONLY | WS_TABSTOP));
  EXPECT_EQ(m.editStyle & (WS_BORDER | WS_VSCROLL | WS_HSCROLL | ES_AUTOHSCROLL), 0u);
  EXPECT_EQ(m.okStyle & (BS_TYPEMASK | WS_TABSTOP), static_cast<DWORD>(BS_DEFPUSHBUTTON | WS_TABSTOP));
  EXPECT_STREQ(m.font.lfFaceName, "MS Shell Dlg");
  EXPECT_EQ(m.font.lfWeight, FW_NORMAL);
}

// Each DoModal creates new windows from the template, so the fitting must be done again from the
// text that the object keeps.
TEST(FitToText, ObjectRunTwiceFitsBothTimes) {
  CMsgDialog dialog("a\nb\nc", CMsgDialog::kError);
  const Measured first = RunAndMeasure(dialog);
  const Measured second = RunAndMeasure(dialog);
  EXPECT_EQ(first.lineCount, 3);
  EXPECT_EQ(second.lineCount, 3);
  EXPECT_EQ(Height(second.edit), 3 * second.lineHeight);
  EXPECT_EQ(Height(second.window), Height(first.window));
}

struct PlacementCase {
  int x, y, width, height;  // the owner window
};

void PrintTo(const PlacementCase& c, std::ostream* out) {
  *out << c.width << 'x' << c.height << " at (" << c.x << ',' << c.y << ')';
}

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

// The update dialog passes no parent; the main window becomes the owner and the dialog centres on it.
TEST_P(PlacementTest, CentresOnTheMainWindow) {
  const PlacementCase& c = GetParam();
  OwnerWindow owner(c.x, c.y, c.width, c.height);
  // Declared after owner, so the main window pointer is cleared before the owner's window is
  // destroyed.
  MainWindow main(&owner);
  CMsgDialog dialog("centred\non the owner", CMsgDialog::kError);
  const Measured m = RunAndMeasure(dialog);
  // For a dialog 300 wide, the owner at 100 with width 400 gives 100 + 50 = 150; the owner at 37
  // with width 101 gives 37 - 99 = -62, left of the screen's edge.
  EXPECT_EQ(m.window.left, c.x + (c.width - Width(m.window)) / 2);
  EXPECT_EQ(m.window.top, c.y + (c.height - Height(m.window)) / 2);
}

TEST_P(PlacementTest, CentresOnAGivenParent) {
  const PlacementCase& c = GetParam();
  OwnerWindow owner(c.x, c.y, c.width, c.height);
  // No main window is set here, so the centring can come only from the parent passed in.
  CMsgDialog dialog("centred on the parent", CMsgDialog::kInformation, &owner);
  const Measured m = RunAndMeasure(dialog);
  EXPECT_EQ(m.window.left, c.x + (c.width - Width(m.window)) / 2);
  EXPECT_EQ(m.window.top, c.y + (c.height - Height(m.window)) / 2);
}

// The last owner is smaller than the dialog: the offsets are negative and truncate toward zero.
INSTANTIATE_TEST_SUITE_P(Owners, PlacementTest,
                         ::testing::Values(PlacementCase{100, 100, 400, 300}, PlacementCase{0, 0, 1280, 1024},
                                           PlacementCase{37, 51, 101, 33}));

// With neither a parent nor a main window, the dialog is centred on the full primary screen, not
// on the area that a task bar leaves free.
TEST(Placement, WithoutOwnerCentresOnTheScreen) {
  CMsgDialog dialog("no owner", CMsgDialog::kError);
  const Measured m = RunAndMeasure(dialog);
  EXPECT_EQ(m.window.left, (::GetSystemMetrics(SM_CXSCREEN) - Width(m.window)) / 2);
  EXPECT_EQ(m.window.top, (::GetSystemMetrics(SM_CYSCREEN) - Height(m.window)) / 2);
}

struct CaptionCase {
  int kind;
  unsigned captionId;
};

void PrintTo(const CaptionCase& c, std::ostream* out) { *out << "kind " << c.kind; }

class CaptionTest : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(CaptionTest, CaptionNamesTheKind) {
  CMsgDialog dialog("message", GetParam().kind);
  const Measured m = RunAndMeasure(dialog);
  const std::string expected = LoadStringById(GetParam().captionId);
  // Without this check a missing text would equal an empty caption and the test would pass.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(m.caption, expected);
}

// 2 and -1 are neither of the two named kinds; both must fall back to the error caption.
INSTANTIATE_TEST_SUITE_P(Kinds, CaptionTest,
                         ::testing::Values(CaptionCase{CMsgDialog::kInformation, IDS_CAPTION_CONFIRM},
                                           CaptionCase{CMsgDialog::kError, IDS_CAPTION_ERROR},
                                           CaptionCase{2, IDS_CAPTION_ERROR}, CaptionCase{-1, IDS_CAPTION_ERROR}));

struct LineBreakCase {
  const char* message;
  const char* text;
};

// PrintToString shows line breaks as escapes, so a failing case can be read on one line.
void PrintTo(const LineBreakCase& c, std::ostream* out) { *out << ::testing::PrintToString(std::string(c.message)); }

class LineBreakTest : public ::testing::TestWithParam<LineBreakCase> {};

// Checks the conversion by itself and then through the constructor, without running the dialog.
TEST_P(LineBreakTest, EveryBreakBecomesCrLf) {
  EXPECT_EQ(CMsgDialog::NormaliseLineBreaks(GetParam().message), GetParam().text);
  EXPECT_EQ(CMsgDialog(GetParam().message, CMsgDialog::kError).Text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Messages, LineBreakTest,
                         ::testing::Values(LineBreakCase{"", ""}, LineBreakCase{"plain", "plain"},
                                           LineBreakCase{"a\nb", "a\r\nb"}, LineBreakCase{"a\rb", "a\r\nb"},
                                           LineBreakCase{"a\r\nb", "a\r\nb"}, LineBreakCase{"a\n\rb", "a\r\n\r\nb"},
                                           LineBreakCase{"a\r\r\nb", "a\r\n\r\nb"}, LineBreakCase{"\n\n", "\r\n\r\n"},
                                           LineBreakCase{"end\r", "end\r\n"}, LineBreakCase{"\r\n\n", "\r\n\r\n"},
                                           LineBreakCase{"\x83\x41\n\x83\x62", "\x83\x41\r\n\x83\x62"}));

// A null message is allowed and counts as an empty one, in the conversion and in the constructor.
TEST(LineBreaks, NoMessageGivesEmptyText) {
  EXPECT_EQ(CMsgDialog::NormaliseLineBreaks(nullptr), "");
  EXPECT_EQ(CMsgDialog(nullptr, CMsgDialog::kError).Text(), "");
}

TEST(MsgDialogClassTest, CarriesItsRunTimeClass) {
  CMsgDialog dialog("x", CMsgDialog::kError);
  const CRuntimeClass* runtimeClass = dialog.GetRuntimeClass();
  EXPECT_STREQ(runtimeClass->m_lpszClassName, "CMsgDialog");
  EXPECT_EQ(runtimeClass->m_pBaseClass, &CDialog::classCDialog);
  EXPECT_TRUE(dialog.IsKindOf(&CDialog::classCDialog));
  // Derivation runs one way: the message dialog is a kind of CDialog, but CDialog must not count
  // as derived from it.
  EXPECT_FALSE(CDialog::classCDialog.IsDerivedFrom(&CMsgDialog::classCMsgDialog));
}

}  // namespace
