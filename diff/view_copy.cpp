#include "diff/view_copy.h"

// The copy is one string move, so that a fault inside it is at one known instruction, which is
// restartable: the count register then holds the bytes not yet copied, and the handler resumes
// behind it. (This compiler has no structured exception handling to catch it otherwise.)
extern "C" {
DWORD ViewCopyBytes(BYTE* destination, const BYTE* source, DWORD count);  // the bytes left uncopied
extern const char ViewCopyFaultPoint[];
extern const char ViewCopyResumePoint[];
}

asm(R"(
    .text
    .globl _ViewCopyBytes
    .globl _ViewCopyFaultPoint
    .globl _ViewCopyResumePoint
_ViewCopyBytes:
    pushl %edi
    pushl %esi
    movl 12(%esp), %edi
    movl 16(%esp), %esi
    movl 20(%esp), %ecx
    cld
_ViewCopyFaultPoint:
    rep movsb
_ViewCopyResumePoint:
    movl %ecx, %eax
    popl %esi
    popl %edi
    ret
)");

namespace {

LONG CALLBACK ResumeAfterInPageError(EXCEPTION_POINTERS* exception) {
  CONTEXT* context = exception->ContextRecord;
  if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_IN_PAGE_ERROR ||
      context->Eip != reinterpret_cast<DWORD>(ViewCopyFaultPoint)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  context->Eip = reinterpret_cast<DWORD>(ViewCopyResumePoint);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

// Last in the chain: a handler that comes first (a debugger's, a test's) sees the error before.
CViewCopyGuard::CViewCopyGuard() : m_handler(::AddVectoredExceptionHandler(0, ResumeAfterInPageError)) {}

CViewCopyGuard::~CViewCopyGuard() {
  if (m_handler != nullptr) ::RemoveVectoredExceptionHandler(m_handler);
}

bool CopyFromView(BYTE* destination, const BYTE* view, DWORD count) {
  return ViewCopyBytes(destination, view, count) == 0;
}
