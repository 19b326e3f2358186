// CRuntimeClass: a class's name and base, for the framework classes that carry run-time class information.
#pragma once

struct CRuntimeClass {
  const char* m_lpszClassName;
  const CRuntimeClass* m_pBaseClass;

  // True when this class is base or derives from it.
  bool IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* c = this; c != nullptr; c = c->m_pBaseClass) {
      if (c == base) return true;
    }
    return false;
  }
};
