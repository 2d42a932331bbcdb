#include "service/platform/oleaut/oleaut.h"

#include <cstdlib>
#include <cstring>
#include <limits>

// Everything here has C linkage and must not throw: memory comes from malloc, failures are
// HRESULTs or null results.

namespace {

// ---- BSTR ----

// A BSTR block: 4 unused bytes so that the text is 8-byte aligned, the 32-bit byte length,
// the text, and a zero code unit (one more zero byte when the byte length is odd).
constexpr size_t kBstrHeader = 8;
constexpr uint32_t kMaxBstrBytes = std::numeric_limits<uint32_t>::max() - 64;

BSTR AllocBytes(const void* bytes, uint32_t length) {
    if (length > kMaxBstrBytes) return nullptr;
    size_t total = kBstrHeader + size_t{length} + 3;
    auto* block = static_cast<uint8_t*>(std::malloc(total));
    if (!block) return nullptr;
    std::memset(block, 0, kBstrHeader);
    std::memcpy(block + 4, &length, sizeof length);
    if (bytes) {
        std::memcpy(block + kBstrHeader, bytes, length);
    } else {
        std::memset(block + kBstrHeader, 0, length);
    }
    std::memset(block + kBstrHeader + length, 0, 3);
    return reinterpret_cast<BSTR>(block + kBstrHeader);
}

uint32_t ByteLength(BSTR text) {
    uint32_t length;
    std::memcpy(&length, reinterpret_cast<const uint8_t*>(text) - 4, sizeof length);
    return length;
}

size_t TextLength(const OLECHAR* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// ---- SAFEARRAY ----

// An array block: 16 bytes before the descriptor, of which the last 4 hold the element type
// (the FADF_HAVEVARTYPE place), then the descriptor with cDims bounds.
constexpr size_t kArrayPrefix = 16;
constexpr uint64_t kMaxArrayBytes = 0x7FFFFFFF;

size_t DescriptorSize(uint32_t dims) {
    return offsetof(SAFEARRAY, rgsabound) + sizeof(SAFEARRAYBOUND) * dims;
}

VARTYPE StoredVartype(const SAFEARRAY* array) {
    uint32_t vt;
    std::memcpy(&vt, reinterpret_cast<const uint8_t*>(array) - 4, sizeof vt);
    return static_cast<VARTYPE>(vt);
}

// Element size and feature flags for an element type; 0 for a type arrays cannot hold.
uint32_t ElementSize(VARTYPE vt, uint16_t* features) {
    *features = FADF_HAVEVARTYPE;
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
        case VT_R4:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
        case VT_CY:
            return 8;
        case VT_BSTR:
            *features |= FADF_BSTR;
            return sizeof(BSTR);
        case VT_UNKNOWN:
            *features |= FADF_UNKNOWN;
            return sizeof(IUnknown*);
        case VT_DISPATCH:
            *features |= FADF_DISPATCH;
            return sizeof(IDispatch*);
        case VT_VARIANT:
            *features |= FADF_VARIANT;
            return sizeof(VARIANT);
        default:
            return 0;
    }
}

uint64_t ElementCount(const SAFEARRAY* array) {
    uint64_t count = 1;
    for (uint32_t i = 0; i < array->cDims; ++i) {
        count *= array->rgsabound[i].cElements;
    }
    return count;
}

// Byte offset of the element at `indices`; false when an index is out of its bounds. Indices
// and stored bounds both come rightmost dimension first, and indices[0] is the least
// significant (its neighbours are adjacent in storage).
bool ElementOffset(const SAFEARRAY* array, const int32_t* indices, size_t* offset) {
    uint64_t position = 0;
    for (uint32_t i = array->cDims; i-- > 0;) {
        const SAFEARRAYBOUND& bound = array->rgsabound[i];
        int64_t index = int64_t{indices[i]} - bound.lLbound;
        if (index < 0 || index >= int64_t{bound.cElements}) return false;
        position = position * bound.cElements + static_cast<uint64_t>(index);
    }
    *offset = static_cast<size_t>(position * array->cbElements);
    return true;
}

void AddRefUnknown(IUnknown* unknown) {
    if (unknown) unknown->AddRef();
}

void ReleaseUnknown(IUnknown* unknown) {
    if (unknown) unknown->Release();
}

IUnknown* AsUnknown(IDispatch* dispatch) {
    // IDispatch derives from IUnknown alone: the same pointer.
    return reinterpret_cast<IUnknown*>(dispatch);
}

// Frees what the elements own and zeroes them.
HRESULT ClearElements(SAFEARRAY* array) {
    if (!array->pvData) return S_OK;
    uint64_t count = ElementCount(array);
    auto* data = static_cast<uint8_t*>(array->pvData);
    if (array->fFeatures & FADF_BSTR) {
        auto* strings = reinterpret_cast<BSTR*>(data);
        for (uint64_t i = 0; i < count; ++i) {
            SysFreeString(strings[i]);
            strings[i] = nullptr;
        }
    } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* refs = reinterpret_cast<IUnknown**>(data);
        for (uint64_t i = 0; i < count; ++i) {
            ReleaseUnknown(refs[i]);
            refs[i] = nullptr;
        }
    } else if (array->fFeatures & FADF_VARIANT) {
        auto* variants = reinterpret_cast<VARIANT*>(data);
        HRESULT result = S_OK;
        for (uint64_t i = 0; i < count; ++i) {
            HRESULT hr = VariantClear(&variants[i]);
            if (FAILED(hr)) result = hr;
        }
        return result;
    }
    return S_OK;
}

// Types VariantClear and VariantCopy know. VT_ARRAY combines with any array element type,
// VT_BYREF with any of these.
bool KnownVariantType(VARTYPE vt) {
    VARTYPE base = vt & VT_TYPEMASK;
    if (vt & (VT_VECTOR | VT_RESERVED)) return false;
    if ((vt & VT_ARRAY) && !(vt & VT_BYREF)) {
        uint16_t features;
        return ElementSize(base, &features) != 0;
    }
    switch (base) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
        case VT_R4:
        case VT_R8:
        case VT_I8:
        case VT_UI8:
        case VT_DATE:
        case VT_CY:
        case VT_BSTR:
        case VT_UNKNOWN:
        case VT_DISPATCH:
        case VT_DECIMAL:
            return true;
        case VT_VARIANT:
            return (vt & VT_BYREF) != 0;
        default:
            return false;
    }
}

// Copies one element from `from` into `to` (storage of an array of `vt`); `to` holds nothing
// that needs freeing.
HRESULT CopyElement(uint16_t features, uint32_t size, const void* from, void* to) {
    if (features & FADF_BSTR) {
        BSTR source = *static_cast<const BSTR*>(from);
        BSTR copy = nullptr;
        if (source) {
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(source),
                                         SysStringByteLen(source));
            if (!copy) return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(to) = copy;
    } else if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* ref = *static_cast<IUnknown* const*>(from);
        AddRefUnknown(ref);
        *static_cast<IUnknown**>(to) = ref;
    } else if (features & FADF_VARIANT) {
        auto* dest = static_cast<VARIANT*>(to);
        VariantInit(dest);
        return VariantCopy(dest, static_cast<const VARIANT*>(from));
    } else {
        std::memcpy(to, from, size);
    }
    return S_OK;
}

}  // namespace

extern "C" {

// ---- Strings ----

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    size_t length = TextLength(text);
    if (length > kMaxBstrBytes / 2) return nullptr;
    return AllocBytes(text, static_cast<uint32_t>(length * 2));
}

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
    if (length > kMaxBstrBytes / 2) return nullptr;
    return AllocBytes(text, length * 2);
}

BSTR SysAllocStringByteLen(const char* bytes, uint32_t length) {
    return AllocBytes(bytes, length);
}

int SysReAllocString(BSTR* target, const OLECHAR* text) {
    if (!target) return 0;
    if (!text) {
        SysFreeString(*target);
        *target = nullptr;
        return 1;
    }
    return SysReAllocStringLen(target, text, static_cast<uint32_t>(TextLength(text)));
}

int SysReAllocStringLen(BSTR* target, const OLECHAR* text, uint32_t length) {
    if (!target) return 0;
    // Copy first: `text` may point into the string being replaced.
    BSTR copy = SysAllocStringLen(text, length);
    if (!copy) return 0;
    SysFreeString(*target);
    *target = copy;
    return 1;
}

void SysFreeString(BSTR text) {
    if (!text) return;
    std::free(reinterpret_cast<uint8_t*>(text) - kBstrHeader);
}

uint32_t SysStringLen(BSTR text) {
    return text ? ByteLength(text) / 2 : 0;
}

uint32_t SysStringByteLen(BSTR text) {
    return text ? ByteLength(text) : 0;
}

// ---- Variants ----

void VariantInit(VARIANTARG* variant) {
    if (!variant) return;
    variant->vt = VT_EMPTY;
    variant->wReserved1 = variant->wReserved2 = variant->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG* variant) {
    if (!variant) return E_INVALIDARG;
    VARTYPE vt = variant->vt;
    if (!KnownVariantType(vt)) return DISP_E_BADVARTYPE;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            if (variant->parray && variant->parray->cLocks) return DISP_E_ARRAYISLOCKED;
            HRESULT hr = SafeArrayDestroy(variant->parray);
            if (FAILED(hr)) return hr;
        } else if (vt == VT_BSTR) {
            SysFreeString(variant->bstrVal);
        } else if (vt == VT_UNKNOWN) {
            ReleaseUnknown(variant->punkVal);
        } else if (vt == VT_DISPATCH) {
            ReleaseUnknown(AsUnknown(variant->pdispVal));
        }
    }
    variant->vt = VT_EMPTY;
    variant->wReserved1 = variant->wReserved2 = variant->wReserved3 = 0;
    variant->record.pvRecord = nullptr;
    variant->record.pRecInfo = nullptr;
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source) {
    if (!dest || !source) return E_INVALIDARG;
    if (dest == source) return S_OK;
    VARTYPE vt = source->vt;
    if (!KnownVariantType(vt)) return DISP_E_BADVARTYPE;
    // Build the copy aside so that a failure leaves `dest` as it was.
    VARIANT copy = *source;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            copy.parray = nullptr;
            if (source->parray) {
                HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
                if (FAILED(hr)) return hr;
            }
        } else if (vt == VT_BSTR) {
            copy.bstrVal = nullptr;
            if (source->bstrVal) {
                copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(source->bstrVal),
                                                     SysStringByteLen(source->bstrVal));
                if (!copy.bstrVal) return E_OUTOFMEMORY;
            }
        } else if (vt == VT_UNKNOWN) {
            AddRefUnknown(source->punkVal);
        } else if (vt == VT_DISPATCH) {
            AddRefUnknown(AsUnknown(source->pdispVal));
        }
    }
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

// ---- Arrays ----

SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t dims, const SAFEARRAYBOUND* bounds) {
    if (dims == 0 || dims > 0xFFFF || !bounds) return nullptr;
    uint16_t features;
    uint32_t size = ElementSize(vt, &features);
    if (size == 0) return nullptr;
    // The element storage is limited to what a 32-bit signed size can describe.
    uint64_t count = 1;
    for (uint32_t i = 0; i < dims; ++i) {
        count *= bounds[i].cElements;
        if (count > kMaxArrayBytes / size) return nullptr;
    }
    auto* block = static_cast<uint8_t*>(std::calloc(1, kArrayPrefix + DescriptorSize(dims)));
    if (!block) return nullptr;
    uint32_t storedVt = vt;
    std::memcpy(block + kArrayPrefix - 4, &storedVt, sizeof storedVt);
    auto* array = reinterpret_cast<SAFEARRAY*>(block + kArrayPrefix);
    array->cDims = static_cast<uint16_t>(dims);
    array->fFeatures = features;
    array->cbElements = size;
    array->cLocks = 0;
    for (uint32_t i = 0; i < dims; ++i) array->rgsabound[dims - 1 - i] = bounds[i];
    array->pvData = std::calloc(count ? static_cast<size_t>(count) : 1, size);
    if (!array->pvData) {
        std::free(block);
        return nullptr;
    }
    return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lowerBound, uint32_t count) {
    SAFEARRAYBOUND bound{count, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (!array) return S_OK;
    if (array->cLocks) return DISP_E_ARRAYISLOCKED;
    HRESULT hr = ClearElements(array);
    std::free(array->pvData);
    std::free(reinterpret_cast<uint8_t*>(array) - kArrayPrefix);
    return hr;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
    if (!copy) return E_INVALIDARG;
    *copy = nullptr;
    if (!source) return S_OK;
    // Bounds back in leftmost-first order for SafeArrayCreate.
    SAFEARRAYBOUND bounds[64];
    if (source->cDims == 0 || source->cDims > 64) return E_INVALIDARG;
    for (uint32_t i = 0; i < source->cDims; ++i) {
        bounds[i] = source->rgsabound[source->cDims - 1 - i];
    }
    SAFEARRAY* result = SafeArrayCreate(StoredVartype(source), source->cDims, bounds);
    if (!result) return E_OUTOFMEMORY;
    uint64_t count = ElementCount(source);
    auto* from = static_cast<const uint8_t*>(source->pvData);
    auto* to = static_cast<uint8_t*>(result->pvData);
    for (uint64_t i = 0; i < count; ++i) {
        size_t offset = static_cast<size_t>(i * source->cbElements);
        HRESULT hr = CopyElement(source->fFeatures, source->cbElements, from + offset, to + offset);
        if (FAILED(hr)) {
            SafeArrayDestroy(result);
            return hr;
        }
    }
    *copy = result;
    return S_OK;
}

uint32_t SafeArrayGetDim(SAFEARRAY* array) {
    return array ? array->cDims : 0;
}

uint32_t SafeArrayGetElemsize(SAFEARRAY* array) {
    return array ? array->cbElements : 0;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* lowerBound) {
    if (!array || !lowerBound) return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
    *lowerBound = array->rgsabound[array->cDims - dim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* upperBound) {
    if (!array || !upperBound) return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - dim];
    *upperBound = static_cast<int32_t>(int64_t{bound.lLbound} + bound.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
    if (!array || !vt) return E_INVALIDARG;
    *vt = StoredVartype(array);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const int32_t* indices, void* value) {
    if (!array || !indices || !value) return E_INVALIDARG;
    size_t offset;
    if (!ElementOffset(array, indices, &offset)) return DISP_E_BADINDEX;
    const uint8_t* element = static_cast<const uint8_t*>(array->pvData) + offset;
    array->cLocks++;
    HRESULT hr = CopyElement(array->fFeatures, array->cbElements, element, value);
    array->cLocks--;
    return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* indices, void* value) {
    if (!array || !indices) return E_INVALIDARG;
    size_t offset;
    if (!ElementOffset(array, indices, &offset)) return DISP_E_BADINDEX;
    uint8_t* element = static_cast<uint8_t*>(array->pvData) + offset;
    array->cLocks++;
    HRESULT hr = S_OK;
    if (array->fFeatures & FADF_BSTR) {
        // The string itself is passed, not a pointer to it.
        BSTR source = static_cast<BSTR>(value);
        BSTR copy = nullptr;
        if (source) {
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(source),
                                         SysStringByteLen(source));
            if (!copy) hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            SysFreeString(*reinterpret_cast<BSTR*>(element));
            *reinterpret_cast<BSTR*>(element) = copy;
        }
    } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        // The interface pointer itself is passed.
        auto* ref = static_cast<IUnknown*>(value);
        AddRefUnknown(ref);
        ReleaseUnknown(*reinterpret_cast<IUnknown**>(element));
        *reinterpret_cast<IUnknown**>(element) = ref;
    } else if (array->fFeatures & FADF_VARIANT) {
        if (!value) {
            hr = E_INVALIDARG;
        } else {
            hr = VariantCopy(reinterpret_cast<VARIANT*>(element), static_cast<VARIANT*>(value));
        }
    } else if (!value) {
        hr = E_INVALIDARG;
    } else {
        std::memcpy(element, value, array->cbElements);
    }
    array->cLocks--;
    return hr;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    if (array->cLocks == std::numeric_limits<uint32_t>::max()) return E_UNEXPECTED;
    array->cLocks++;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    if (array->cLocks == 0) return E_UNEXPECTED;
    array->cLocks--;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (!array || !data) return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(array);
    if (FAILED(hr)) return hr;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
    return SafeArrayUnlock(array);
}

}  // extern "C"
