#pragma once
// The Windows-compatibility declarations of the script dispatch interfaces
// (IDispatch, IDispatchEx) and the types they pass: result codes, the 16-byte
// variant, heap texts (BSTR) and argument lists (DISPPARAMS). A desktop host
// calls a dispatch object through these with the layout fixed here: the
// variant's tag at offset 0 and its value 8 bytes in, and the interfaces'
// operations in the slot order below.
//
// A variant owns a text it holds (VariantClear frees it); it does not own an
// object it points to. Texts handed to a caller belong to the caller.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/iunknown.h"
#include "base/ole_value.h"

namespace zuza {

// A result code: negative values are failures.
using HRESULT = OleStatus;
inline constexpr HRESULT S_OK = kOleOk;
inline constexpr HRESULT S_FALSE = 1;
// The compatibility layer's own value, shared with kOleNotSupported.
inline constexpr HRESULT E_FAIL = kOleNotSupported;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);

// {00020400-0000-0000-C000-000000000046}
inline constexpr GUID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {A6EF9860-C720-11D0-9337-00A0C90DCAA9}
inline constexpr GUID IID_IDispatchEx = {0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};

using DISPID = int32_t;
using LCID = uint32_t;
using VARTYPE = uint16_t;
// 0 is false, -1 is true.
using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// A NUL-terminated UTF-8 text on the heap.
using BSTR = char*;
// A copy of the text; SysFreeString frees it.
BSTR SysAllocString(std::string_view text);
// Null is fine.
void SysFreeString(BSTR text);

inline constexpr VARTYPE VT_EMPTY = static_cast<VARTYPE>(OleType::kEmpty);
inline constexpr VARTYPE VT_I4 = static_cast<VARTYPE>(OleType::kInt32);
inline constexpr VARTYPE VT_BSTR = static_cast<VARTYPE>(OleType::kString);
inline constexpr VARTYPE VT_DISPATCH = static_cast<VARTYPE>(OleType::kDispatch);
inline constexpr VARTYPE VT_BOOL = static_cast<VARTYPE>(OleType::kBoolean);

class IDispatch;

struct VARIANT {
  VARTYPE vt;
  uint16_t reserved1;
  uint16_t reserved2;
  uint16_t reserved3;
  union {
    int32_t lVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IDispatch* pdispVal;
    int64_t llVal;
  };
};
static_assert(sizeof(VARIANT) == 16 && offsetof(VARIANT, lVal) == 8);

// Zeroes the variant (VT_EMPTY).
void VariantInit(VARIANT* variant);
// Frees a text value and leaves VT_EMPTY; always S_OK.
HRESULT VariantClear(VARIANT* variant);

// The arguments of a call: positional ones in rgvarg, named ones' ids in
// rgdispidNamedArgs.
struct DISPPARAMS {
  VARIANT* rgvarg;
  DISPID* rgdispidNamedArgs;
  uint32_t cArgs;
  uint32_t cNamedArgs;
};

// Invoke flags.
inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
// Member property flags.
inline constexpr uint32_t fdexPropCanGet = 0x1;
inline constexpr uint32_t fdexPropCanCall = 0x100;
// Enumeration.
inline constexpr DISPID DISPID_STARTENUM = -1;
inline constexpr uint32_t fdexEnumAll = 2;

// Opaque to this program: passed through, never filled or read.
struct EXCEPINFO;
class IServiceProvider;

class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, LCID locale, void** type_info) = 0;
  // ids[i] for names[i], count of them.
  virtual HRESULT GetIDsOfNames(const GUID& iid, char** names, uint32_t count, LCID locale, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, const GUID& iid, LCID locale, uint16_t flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, uint32_t* arg_error) = 0;
};

// The operations in alphabetical order, as hosts expect them in the slots.
class IDispatchEx : public IDispatch {
 public:
  virtual HRESULT DeleteMemberByDispID(DISPID id) = 0;
  virtual HRESULT DeleteMemberByName(BSTR name, uint32_t flags) = 0;
  virtual HRESULT GetDispID(BSTR name, uint32_t flags, DISPID* id) = 0;
  virtual HRESULT GetMemberName(DISPID id, BSTR* name) = 0;
  virtual HRESULT GetMemberProperties(DISPID id, uint32_t fetch_mask, uint32_t* properties) = 0;
  virtual HRESULT GetNameSpaceParent(IUnknown** parent) = 0;
  virtual HRESULT GetNextDispID(uint32_t flags, DISPID id, DISPID* next) = 0;
  virtual HRESULT InvokeEx(DISPID id, LCID locale, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, IServiceProvider* caller) = 0;
};

}  // namespace zuza
