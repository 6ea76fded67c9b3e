#pragma once
// IDispatchExBase: a script dispatch object whose members come from a static
// table the derived class owns (name, id, property flags; ended by an entry
// with id 0, so 0 never names a member). It answers every IUnknown,
// IDispatch and IDispatchEx operation from that table and leaves Invoke to
// the derived class. Name comparisons are exact bytes.
//
// Two helpers serve Invoke implementations: GetParams reads named properties
// of the one script object a call passed, RedirectParams copies the
// same-named properties from one dispatch object to another.
//
// Threads: the reference count is atomic, so references may be taken and
// dropped on any thread; the table is read-only. The object frees itself at
// the last Release, through its virtual destructor.

#include <atomic>
#include <cstdint>

#include "platform/dispatch_types.h"

namespace zuza {

struct DispatchMember {
  const char* name;
  DISPID id;
  uint32_t properties;  // fdexPropCanGet, fdexPropCanCall
};

// {DCE027DA-73D1-4F98-AE21-EF7142859625}
inline constexpr GUID IID_IDispatchExBase = {0xDCE027DA, 0x73D1, 0x4F98,
                                             {0xAE, 0x21, 0xEF, 0x71, 0x42, 0x85, 0x96, 0x25}};

class IDispatchExBase : public IDispatchEx {
 public:
  // The count starts at 1, owned by the creator.
  explicit IDispatchExBase(const DispatchMember* members) : members_(members) {}
  IDispatchExBase(const IDispatchExBase&) = delete;
  IDispatchExBase& operator=(const IDispatchExBase&) = delete;

  HRESULT QueryInterface(const GUID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Not supported: an assertion is logged, S_OK, nothing written.
  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetTypeInfo(uint32_t index, LCID locale, void** type_info) override;
  // An unknown name gets id 0 and makes the result DISP_E_UNKNOWNNAME; the
  // other names are still looked up.
  HRESULT GetIDsOfNames(const GUID& iid, char** names, uint32_t count, LCID locale, DISPID* ids) override;

  HRESULT DeleteMemberByDispID(DISPID id) override;
  HRESULT DeleteMemberByName(BSTR name, uint32_t flags) override;
  HRESULT GetDispID(BSTR name, uint32_t flags, DISPID* id) override;
  HRESULT GetMemberName(DISPID id, BSTR* name) override;
  // The stored flags, whatever the mask asks.
  HRESULT GetMemberProperties(DISPID id, uint32_t fetch_mask, uint32_t* properties) override;
  HRESULT GetNameSpaceParent(IUnknown** parent) override;
  // Table order from DISPID_STARTENUM; S_FALSE after the last member (and,
  // with an assertion, for an id not in the table).
  HRESULT GetNextDispID(uint32_t flags, DISPID id, DISPID* next) override;
  // Invoke with IID_NULL and no argument-error output; the caller is ignored.
  HRESULT InvokeEx(DISPID id, LCID locale, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, IServiceProvider* caller) override;

  // Reads count named properties of the one VT_DISPATCH argument into
  // values (zeroed by the caller), each of the expected type. Every name is
  // required: any lookup, read or type mismatch, or a call that does not
  // pass exactly one object, gives DISP_E_BADPARAMCOUNT. On success the
  // caller clears every value.
  virtual HRESULT GetParams(DISPPARAMS* params, const char* const* names, const uint32_t* types, VARIANT* values,
                            uint32_t count);
  // Copies every property of source that destination also has; a missing
  // or unreadable one is logged and skipped. The result of the last call
  // made to either object (S_FALSE when there was nothing to copy), or the
  // failure of a member-name lookup, which ends the copy.
  virtual HRESULT RedirectParams(IDispatchEx* source, IDispatchEx* destination);

 protected:
  ~IDispatchExBase() override = default;

 private:
  const DispatchMember* FindById(DISPID id) const;
  const DispatchMember* FindByName(const char* name) const;

  const DispatchMember* members_;
  std::atomic<uint32_t> references_{1};
};

}  // namespace zuza
