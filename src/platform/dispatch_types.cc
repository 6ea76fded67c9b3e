#include "platform/dispatch_types.h"

#include <cstring>
#include <memory>

namespace zuza {

BSTR SysAllocString(std::string_view text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  if (!text.empty()) memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  return copy.release();
}

void SysFreeString(BSTR text) {
  delete[] text;
}

void VariantInit(VARIANT* variant) {
  memset(static_cast<void*>(variant), 0, sizeof(*variant));
}

HRESULT VariantClear(VARIANT* variant) {
  if (variant->vt == VT_BSTR) SysFreeString(variant->bstrVal);
  VariantInit(variant);
  return S_OK;
}

}  // namespace zuza
