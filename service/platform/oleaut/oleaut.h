#ifndef QUILMARK_PLATFORM_OLEAUT_H
#define QUILMARK_PLATFORM_OLEAUT_H
/*
 * The OLE-automation layer: BSTR, VARIANT and SAFEARRAY with the memory layout of 64-bit
 * Windows and the usual function names. It lives in one shared library
 * (libquilmark_oleaut.so) that the service and every enrolment library link, so a string or
 * array allocated on one side may be freed on the other.
 *
 * Layout contracts (x86-64):
 *   BSTR     a pointer to UTF-16 code units; the 32-bit byte length (without the terminator)
 *            sits in the 4 bytes before the pointer, and two zero bytes follow the text.
 *            A null BSTR is a valid empty string for every function here.
 *   VARIANT  24 bytes: VARTYPE at 0, three reserved 16-bit words, the value union at 8.
 *   SAFEARRAY 32 bytes for one dimension: cDims, fFeatures, cbElements, cLocks, pvData at
 *            16, then the bounds, stored rightmost dimension first.
 *
 * C-compatible; every function is safe to call with the null and out-of-range arguments its
 * contract names and reports them as an HRESULT.
 */

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(QUILMARK_OLEAUT_BUILDING)
#define OLEAUT_API __attribute__((visibility("default")))
#else
#define OLEAUT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Basic types ---- */

typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef char16_t OLECHAR;
typedef OLECHAR* BSTR;
typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef int32_t DISPID;
typedef uint32_t LCID;
typedef double DATE;

#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_ABORT ((HRESULT)0x80004004u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFu)
#define E_ACCESSDENIED ((HRESULT)0x80070005u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)

#define DISP_E_UNKNOWNINTERFACE ((HRESULT)0x80020001u)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003u)
#define DISP_E_PARAMNOTFOUND ((HRESULT)0x80020004u)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005u)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006u)
#define DISP_E_NONAMEDARGS ((HRESULT)0x80020007u)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008u)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009u)
#define DISP_E_OVERFLOW ((HRESULT)0x8002000Au)
#define DISP_E_BADINDEX ((HRESULT)0x8002000Bu)
#define DISP_E_UNKNOWNLCID ((HRESULT)0x8002000Cu)
#define DISP_E_ARRAYISLOCKED ((HRESULT)0x8002000Du)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000Eu)
#define DISP_E_PARAMNOTOPTIONAL ((HRESULT)0x8002000Fu)

/* ---- GUID and IUnknown: enough COM for VARIANTs that hold interfaces ---- */

typedef struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;

#ifdef __cplusplus
}  // extern "C"

/* The COM binary contract: a pointer to a table of function pointers in declaration order.
 * A class with only pure virtual functions and no virtual destructor has exactly that layout
 * under the Itanium C++ ABI that g++ and clang use. */
struct IUnknown {
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
};
struct IDispatch;

extern "C" {
#else
typedef struct IUnknown IUnknown;
typedef struct IUnknownVtbl {
    HRESULT (*QueryInterface)(struct IUnknown* self, const IID* iid, void** object);
    uint32_t (*AddRef)(struct IUnknown* self);
    uint32_t (*Release)(struct IUnknown* self);
} IUnknownVtbl;
struct IUnknown {
    const IUnknownVtbl* lpVtbl;
};
typedef struct IDispatch IDispatch;
#endif

/* ---- VARIANT ---- */

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_RECORD = 36,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_TYPEMASK = 0x0FFF
};

struct tagSAFEARRAY;
struct tagVARIANT;

typedef struct tagVARIANT {
    VARTYPE vt;
    uint16_t wReserved1;
    uint16_t wReserved2;
    uint16_t wReserved3;
    union {
        int64_t llVal;
        int32_t lVal;
        uint8_t bVal;
        int16_t iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        struct tagSAFEARRAY* parray;
        uint8_t* pbVal;
        int16_t* piVal;
        int32_t* plVal;
        int64_t* pllVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        struct tagSAFEARRAY** pparray;
        struct tagVARIANT* pvarVal;
        void* byref;
        char cVal;
        uint16_t uiVal;
        uint32_t ulVal;
        uint64_t ullVal;
        int32_t intVal;
        uint32_t uintVal;
        char* pcVal;
        uint16_t* puiVal;
        uint32_t* pulVal;
        uint64_t* pullVal;
        /* The widest member (a record: its data and its description), which gives the
         * 16-byte value area. */
        struct {
            void* pvRecord;
            void* pRecInfo;
        } record;
    };
} VARIANT;
typedef VARIANT VARIANTARG;

/* ---- SAFEARRAY ---- */

typedef struct tagSAFEARRAYBOUND {
    uint32_t cElements;
    int32_t lLbound;
} SAFEARRAYBOUND;

typedef struct tagSAFEARRAY {
    uint16_t cDims;
    uint16_t fFeatures;
    uint32_t cbElements;
    uint32_t cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1]; /* cDims entries, rightmost dimension first */
} SAFEARRAY;

#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_RECORD 0x0020
#define FADF_HAVEIID 0x0040
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

/* ---- Strings ---- */

/* A new BSTR holding the zero-terminated `text`; null for a null `text` or when memory runs
 * out. */
OLEAUT_API BSTR SysAllocString(const OLECHAR* text);
/* A new BSTR of `length` code units copied from `text` (zeros when `text` is null); embedded
 * zeros are kept. */
OLEAUT_API BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length);
/* A new BSTR of `length` bytes copied from `bytes` (zeros when null); the byte length may be
 * odd. */
OLEAUT_API BSTR SysAllocStringByteLen(const char* bytes, uint32_t length);
/* Replaces *target with a copy of `text`, freeing the old string; 0 (and *target unchanged)
 * on failure, non-zero on success. */
OLEAUT_API int SysReAllocString(BSTR* target, const OLECHAR* text);
OLEAUT_API int SysReAllocStringLen(BSTR* target, const OLECHAR* text, uint32_t length);
/* Frees a BSTR of this layer; null is ignored. */
OLEAUT_API void SysFreeString(BSTR text);
/* Length in code units (the byte length / 2); 0 for null. */
OLEAUT_API uint32_t SysStringLen(BSTR text);
/* Length in bytes; 0 for null. */
OLEAUT_API uint32_t SysStringByteLen(BSTR text);

/* ---- Variants ---- */

/* Sets the type to VT_EMPTY and the reserved words to 0; the value is left alone. */
OLEAUT_API void VariantInit(VARIANTARG* variant);
/* Frees what the variant owns (string, array, interface reference; nothing for VT_BYREF) and
 * leaves it VT_EMPTY. DISP_E_BADVARTYPE for a type this layer does not know, and
 * DISP_E_ARRAYISLOCKED for a locked array; the variant is unchanged then. */
OLEAUT_API HRESULT VariantClear(VARIANTARG* variant);
/* Clears `dest`, then makes it a deep copy of `source` (strings and arrays copied, interfaces
 * referenced once more). */
OLEAUT_API HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source);

/* ---- Arrays ---- */

/* A zero-filled array of `dims` dimensions whose bounds are given leftmost dimension first.
 * Element types: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_BOOL, VT_I4, VT_UI4, VT_INT, VT_UINT,
 * VT_ERROR, VT_R4, VT_R8, VT_I8, VT_UI8, VT_DATE, VT_CY, VT_BSTR, VT_VARIANT, VT_UNKNOWN,
 * VT_DISPATCH. Null for any other type, no dimensions, or no memory. */
OLEAUT_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t dims, const SAFEARRAYBOUND* bounds);
/* A one-dimensional array of `count` elements starting at index `lowerBound`. */
OLEAUT_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lowerBound, uint32_t count);
/* Frees the elements (strings, variants, references) and the array; null is S_OK;
 * DISP_E_ARRAYISLOCKED while locked. */
OLEAUT_API HRESULT SafeArrayDestroy(SAFEARRAY* array);
/* A deep copy of `source` in *copy. */
OLEAUT_API HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);
/* Number of dimensions; 0 for null. */
OLEAUT_API uint32_t SafeArrayGetDim(SAFEARRAY* array);
/* Size of one element in bytes; 0 for null. */
OLEAUT_API uint32_t SafeArrayGetElemsize(SAFEARRAY* array);
/* Bounds of dimension `dim` (1 = leftmost); DISP_E_BADINDEX for a dimension out of range.
 * The upper bound of an empty dimension is its lower bound - 1. */
OLEAUT_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* lowerBound);
OLEAUT_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* upperBound);
/* The element type the array was created with. */
OLEAUT_API HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
/* Copies the element at `indices` (one per dimension, rightmost dimension first) to `value`:
 * a new BSTR for strings, a deep copy for variants, a new reference for interfaces.
 * DISP_E_BADINDEX when an index is out of its bounds. */
OLEAUT_API HRESULT SafeArrayGetElement(SAFEARRAY* array, const int32_t* indices, void* value);
/* Stores a copy of `value` (a BSTR, a VARIANT*, an interface pointer, or a pointer to the
 * plain value) at `indices`, freeing what was there. */
OLEAUT_API HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* indices, void* value);
/* Lock count; a locked array cannot be destroyed or cleared. E_UNEXPECTED when unlocking an
 * unlocked array. */
OLEAUT_API HRESULT SafeArrayLock(SAFEARRAY* array);
OLEAUT_API HRESULT SafeArrayUnlock(SAFEARRAY* array);
/* Locks the array and gives its element storage. */
OLEAUT_API HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
OLEAUT_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* QUILMARK_PLATFORM_OLEAUT_H */
