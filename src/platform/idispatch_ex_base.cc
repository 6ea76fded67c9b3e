#include "platform/idispatch_ex_base.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"

namespace zuza {

const DispatchMember* IDispatchExBase::FindById(DISPID id) const {
  for (const DispatchMember* m = members_; m->id != 0; ++m) {
    if (m->id == id) return m;
  }
  return nullptr;
}

const DispatchMember* IDispatchExBase::FindByName(const char* name) const {
  if (name == nullptr) return nullptr;
  for (const DispatchMember* m = members_; m->id != 0; ++m) {
    if (strcmp(m->name, name) == 0) return m;
  }
  return nullptr;
}

HRESULT IDispatchExBase::QueryInterface(const GUID& iid, void** object) {
  if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IDispatchEx && iid != IID_IDispatchExBase) {
    return E_NOINTERFACE;
  }
  *object = this;
  AddRef();
  return S_OK;
}

uint32_t IDispatchExBase::AddRef() {
  return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t IDispatchExBase::Release() {
  const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT IDispatchExBase::GetTypeInfoCount(uint32_t*) {
  LogAssertFailed(__FILE__, __LINE__);
  return S_OK;
}

HRESULT IDispatchExBase::GetTypeInfo(uint32_t, LCID, void**) {
  LogAssertFailed(__FILE__, __LINE__);
  return S_OK;
}

HRESULT IDispatchExBase::GetIDsOfNames(const GUID&, char** names, uint32_t count, LCID, DISPID* ids) {
  HRESULT result = S_OK;
  for (uint32_t i = 0; i < count; ++i) {
    const DispatchMember* member = FindByName(names[i]);
    ids[i] = member ? member->id : 0;
    if (!member) result = DISP_E_UNKNOWNNAME;
  }
  return result;
}

HRESULT IDispatchExBase::DeleteMemberByDispID(DISPID) {
  LogAssertFailed(__FILE__, __LINE__);
  return S_OK;
}

HRESULT IDispatchExBase::DeleteMemberByName(BSTR, uint32_t) {
  LogAssertFailed(__FILE__, __LINE__);
  return S_OK;
}

HRESULT IDispatchExBase::GetDispID(BSTR name, uint32_t, DISPID* id) {
  const DispatchMember* member = FindByName(name);
  if (!member) return DISP_E_UNKNOWNNAME;
  *id = member->id;
  return S_OK;
}

HRESULT IDispatchExBase::GetMemberName(DISPID id, BSTR* name) {
  const DispatchMember* member = FindById(id);
  if (!member) return DISP_E_UNKNOWNNAME;
  *name = SysAllocString(member->name);
  return S_OK;
}

HRESULT IDispatchExBase::GetMemberProperties(DISPID id, uint32_t, uint32_t* properties) {
  const DispatchMember* member = FindById(id);
  if (!member) return DISP_E_UNKNOWNNAME;
  *properties = member->properties;
  return S_OK;
}

HRESULT IDispatchExBase::GetNameSpaceParent(IUnknown**) {
  LogAssertFailed(__FILE__, __LINE__);
  return S_OK;
}

HRESULT IDispatchExBase::GetNextDispID(uint32_t, DISPID id, DISPID* next) {
  if (id == DISPID_STARTENUM) {
    *next = members_[0].id;
    return S_OK;
  }
  const DispatchMember* member = FindById(id);
  if (!member) {
    LogAssertFailed(__FILE__, __LINE__);
    return S_FALSE;
  }
  if (member[1].id == 0) return S_FALSE;
  *next = member[1].id;
  return S_OK;
}

HRESULT IDispatchExBase::InvokeEx(DISPID id, LCID locale, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                                  EXCEPINFO* exception, IServiceProvider*) {
  return Invoke(id, IID_NULL, locale, flags, params, result, exception, nullptr);
}

HRESULT IDispatchExBase::GetParams(DISPPARAMS* params, const char* const* names, const uint32_t* types,
                                   VARIANT* values, uint32_t count) {
  if (count == 0) return S_OK;
  if (params == nullptr || params->cArgs != 1 || params->rgvarg[0].vt != VT_DISPATCH ||
      params->rgvarg[0].pdispVal == nullptr) {
    return DISP_E_BADPARAMCOUNT;
  }
  IDispatch* object = params->rgvarg[0].pdispVal;
  std::vector<DISPID> ids(count);
  for (uint32_t i = 0; i < count; ++i) {
    char* name = const_cast<char*>(names[i]);
    if (object->GetIDsOfNames(IID_NULL, &name, 1, 0, &ids[i]) < 0) return DISP_E_BADPARAMCOUNT;
  }
  for (uint32_t i = 0; i < count; ++i) {
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (object->Invoke(ids[i], IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &values[i], nullptr, nullptr) < 0 ||
        values[i].vt != types[i]) {
      return DISP_E_BADPARAMCOUNT;
    }
  }
  return S_OK;
}

HRESULT IDispatchExBase::RedirectParams(IDispatchEx* source, IDispatchEx* destination) {
  if (source == nullptr || destination == nullptr) return DISP_E_BADPARAMCOUNT;
  std::map<std::string, DISPID> source_ids;
  DISPID id = DISPID_STARTENUM;
  HRESULT result;
  while ((result = source->GetNextDispID(fdexEnumAll, id, &id)) == S_OK) {
    BSTR name = nullptr;
    const HRESULT named = source->GetMemberName(id, &name);
    if (named < 0) return named;
    source_ids[name ? name : ""] = id;
    SysFreeString(name);
  }
  std::vector<std::pair<std::string, DISPID>> pairs;
  for (const auto& [name, source_id] : source_ids) {
    char* text = const_cast<char*>(name.c_str());
    DISPID destination_id = 0;
    result = destination->GetIDsOfNames(IID_NULL, &text, 1, 0, &destination_id);
    if (result < 0) {
      LogLine("RedirectParams error: param \"%s\" not found in destination dispatcher", name.c_str());
      continue;
    }
    pairs.emplace_back(name, destination_id);
  }
  for (const auto& [name, destination_id] : pairs) {
    VARIANT value;
    VariantInit(&value);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    result = source->Invoke(source_ids[name], IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    if (result < 0) {
      LogLine("RedirectParams error: can't get param \"%s\" from source dispatcher", name.c_str());
      VariantClear(&value);
      continue;
    }
    DISPPARAMS one = {&value, nullptr, 1, 0};
    VARIANT ignored;
    VariantInit(&ignored);
    result = destination->Invoke(destination_id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &one, &ignored, nullptr, nullptr);
    VariantClear(&ignored);
    VariantClear(&value);
  }
  return result;
}

}  // namespace zuza
