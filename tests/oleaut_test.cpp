// The OLE-automation layer: memory layout, string allocation, ownership of what variants and
// arrays hold, and array bounds. Leaks show under the sanitizer build.
#include "service/platform/oleaut/oleaut.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <set>
#include <string>

#include "service/platform/oleaut/oleaut_owners.h"

namespace quilmark {
namespace {

using platform::BstrOwner;
using platform::SafeArrayOwner;
using platform::VariantOwner;

// An interface object that counts its references.
class CountedUnknown : public IUnknown {
  public:
    HRESULT QueryInterface(const IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    uint32_t refs = 1;
};

uint32_t StoredByteLength(BSTR text) {
    uint32_t length;
    std::memcpy(&length, reinterpret_cast<const char*>(text) - 4, 4);
    return length;
}

TEST(OleAutLayout, MatchesTheBinaryLayoutOf64BitWindows) {
    EXPECT_EQ(sizeof(VARIANT), 24u);
    EXPECT_EQ(offsetof(VARIANT, vt), 0u);
    EXPECT_EQ(offsetof(VARIANT, bstrVal), 8u);
    EXPECT_EQ(offsetof(VARIANT, lVal), 8u);
    EXPECT_EQ(offsetof(VARIANT, parray), 8u);
    EXPECT_EQ(sizeof(VARIANT_BOOL), 2u);
    EXPECT_EQ(VARIANT_TRUE, -1);
    EXPECT_EQ(sizeof(SAFEARRAYBOUND), 8u);
    EXPECT_EQ(sizeof(SAFEARRAY), 32u);
    EXPECT_EQ(offsetof(SAFEARRAY, cbElements), 4u);
    EXPECT_EQ(offsetof(SAFEARRAY, cLocks), 8u);
    EXPECT_EQ(offsetof(SAFEARRAY, pvData), 16u);
    EXPECT_EQ(offsetof(SAFEARRAY, rgsabound), 24u);
    EXPECT_EQ(sizeof(GUID), 16u);
    EXPECT_EQ(sizeof(OLECHAR), 2u);
    EXPECT_EQ(E_INVALIDARG, static_cast<HRESULT>(0x80070057u));
    EXPECT_TRUE(FAILED(DISP_E_BADINDEX));
}

TEST(OleAutLayout, BstrCarriesItsByteLengthBeforeTheTextAndAZeroAfterIt) {
    BstrOwner text(SysAllocString(u"Quil"));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(StoredByteLength(text.get()), 8u);
    EXPECT_EQ(text.get()[4], u'\0');
    EXPECT_EQ(reinterpret_cast<uintptr_t>(text.get()) % 8, 0u);
}

// The functions come from the one shared library, not from a copy inside the caller.
TEST(OleAutLayout, FunctionsLiveInTheSharedLibrary) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&SysFreeString), &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libquilmark_oleaut.so"), std::string::npos)
        << info.dli_fname;
}

struct StringCase {
    const char* name;
    BSTR (*make)();
    uint32_t byteLength;
    std::u16string units;  // the code units expected (the first byteLength / 2)
};
void PrintTo(const StringCase& c, std::ostream* out) {
    *out << c.name;
}

const StringCase kStringCases[] = {
    {"PlainText", [] { return SysAllocString(u"abc"); }, 6, u"abc"},
    {"EmptyText", [] { return SysAllocString(u""); }, 0, u""},
    {"EmbeddedZeros", [] { return SysAllocStringLen(u"a\0b\0", 4); }, 8,
     std::u16string(u"a\0b\0", 4)},
    {"NullSourceGivesZeros", [] { return SysAllocStringLen(nullptr, 3); }, 6,
     std::u16string(3, u'\0')},
    {"OddByteLength", [] { return SysAllocStringByteLen("xyz", 3); }, 3, std::u16string(u"\u7978")},
    {"BytesWithZeros", [] { return SysAllocStringByteLen("\0\0\x41\0", 4); }, 4,
     std::u16string(u"\0A", 2)},
};

class BstrRoundTrip : public ::testing::TestWithParam<StringCase> {};

TEST_P(BstrRoundTrip, KeepsEveryByteAndTerminates) {
    const StringCase& c = GetParam();
    BstrOwner text(c.make());
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(SysStringByteLen(text.get()), c.byteLength);
    EXPECT_EQ(SysStringLen(text.get()), c.byteLength / 2);
    EXPECT_EQ(text.Text(), c.units);
    // Two zero bytes follow the text, also after an odd byte length.
    const char* bytes = reinterpret_cast<const char*>(text.get());
    EXPECT_EQ(bytes[c.byteLength], 0);
    EXPECT_EQ(bytes[c.byteLength + 1], 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BstrRoundTrip, ::testing::ValuesIn(kStringCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Bstr, NullIsTheEmptyString) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_EQ(BstrOwner().Text(), u"");
}

TEST(Bstr, ReAllocReplacesAndMayCopyFromItself) {
    BSTR text = SysAllocString(u"hello world");
    ASSERT_NE(SysReAllocString(&text, text + 6), 0);
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"world");
    ASSERT_NE(SysReAllocStringLen(&text, u"a\0c", 3), 0);
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), std::u16string(u"a\0c", 3));
    EXPECT_EQ(SysReAllocString(nullptr, u"x"), 0);
    SysFreeString(text);
}

TEST(Bstr, OwnerOutFreesTheOldStringFirst) {
    BstrOwner text(std::u16string_view(u"first"));
    *text.Out() = SysAllocString(u"second");
    EXPECT_EQ(text.Text(), u"second");
    BSTR released = text.Release();
    EXPECT_FALSE(text.ok());
    SysFreeString(released);
}

// A one-dimensional array of VARIANTs holding a string, a number, an interface and a nested
// array of strings: what an enrolment library hands back as a list.
SAFEARRAY* MakeList(CountedUnknown* unknown) {
    SAFEARRAY* list = SafeArrayCreateVector(VT_VARIANT, 0, 4);
    VARIANT item;
    VariantInit(&item);
    item.vt = VT_BSTR;
    item.bstrVal = SysAllocString(u"CN=Test");
    int32_t index = 0;
    EXPECT_EQ(SafeArrayPutElement(list, &index, &item), S_OK);
    VariantClear(&item);

    item.vt = VT_I4;
    item.lVal = 42;
    index = 1;
    EXPECT_EQ(SafeArrayPutElement(list, &index, &item), S_OK);

    item.vt = VT_UNKNOWN;
    item.punkVal = unknown;
    index = 2;
    EXPECT_EQ(SafeArrayPutElement(list, &index, &item), S_OK);

    SAFEARRAY* inner = SafeArrayCreateVector(VT_BSTR, 1, 2);
    int32_t innerIndex = 2;
    BstrOwner innerText(std::u16string_view(u"inner"));
    EXPECT_EQ(SafeArrayPutElement(inner, &innerIndex, innerText.get()), S_OK);
    item.vt = VT_ARRAY | VT_BSTR;
    item.parray = inner;
    index = 3;
    EXPECT_EQ(SafeArrayPutElement(list, &index, &item), S_OK);
    SafeArrayDestroy(inner);
    return list;
}

TEST(Variant, ClearFreesAStringAndLeavesItEmpty) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"owned");
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&value), S_OK);
}

TEST(Variant, ClearFreesAnArrayOfVariantsWithEverythingInIt) {
    CountedUnknown unknown;
    {
        VariantOwner list;
        list->vt = VT_ARRAY | VT_VARIANT;
        list->parray = MakeList(&unknown);
        EXPECT_EQ(unknown.refs, 2u);

        // Reading the way the enrolment bridge reads: count, then each element's string.
        int32_t lower = -1, upper = -1;
        ASSERT_EQ(SafeArrayGetLBound(list->parray, 1, &lower), S_OK);
        ASSERT_EQ(SafeArrayGetUBound(list->parray, 1, &upper), S_OK);
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(upper, 3);
        VARIANT* items = nullptr;
        ASSERT_EQ(SafeArrayAccessData(list->parray, reinterpret_cast<void**>(&items)), S_OK);
        EXPECT_EQ(std::u16string(items[0].bstrVal), u"CN=Test");
        EXPECT_EQ(items[1].lVal, 42);
        EXPECT_EQ(items[3].vt, VT_ARRAY | VT_BSTR);
        // A locked array is not freed underneath its reader.
        EXPECT_EQ(list.Clear(), DISP_E_ARRAYISLOCKED);
        EXPECT_EQ(list->vt, VT_ARRAY | VT_VARIANT);
        ASSERT_EQ(SafeArrayUnaccessData(list->parray), S_OK);
    }
    EXPECT_EQ(unknown.refs, 1u);
}

TEST(Variant, CopyIsDeepAndBothCopiesClearIndependently) {
    CountedUnknown unknown;
    VARIANT original, copy;
    VariantInit(&original);
    VariantInit(&copy);
    original.vt = VT_ARRAY | VT_VARIANT;
    original.parray = MakeList(&unknown);
    copy.vt = VT_BSTR;
    copy.bstrVal = SysAllocString(u"replaced by the copy");

    ASSERT_EQ(VariantCopy(&copy, &original), S_OK);
    EXPECT_NE(copy.parray, original.parray);
    EXPECT_EQ(unknown.refs, 3u);
    VARIANT first;
    int32_t index = 0;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &first), S_OK);
    EXPECT_EQ(first.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(first.bstrVal), u"CN=Test");
    VARIANT* originalItems = static_cast<VARIANT*>(original.parray->pvData);
    EXPECT_NE(first.bstrVal, originalItems[0].bstrVal);
    VariantClear(&first);

    EXPECT_EQ(VariantClear(&original), S_OK);
    EXPECT_EQ(unknown.refs, 2u);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(unknown.refs, 1u);
}

TEST(Variant, UnknownTypesAreRefusedAndLeftAlone) {
    for (VARTYPE vt : {VARTYPE{VT_VARIANT}, VARTYPE{0x0FFF}, VARTYPE{VT_VECTOR | VT_I4},
                       VARTYPE{VT_ARRAY | VT_NULL}}) {
        VARIANT value;
        VariantInit(&value);
        value.vt = vt;
        EXPECT_EQ(VariantClear(&value), DISP_E_BADVARTYPE) << vt;
        EXPECT_EQ(value.vt, vt);
        VARIANT copy;
        VariantInit(&copy);
        EXPECT_EQ(VariantCopy(&copy, &value), DISP_E_BADVARTYPE) << vt;
        EXPECT_EQ(copy.vt, VT_EMPTY);
    }
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, ByReferenceValuesAreNotFreed) {
    BstrOwner text(std::u16string_view(u"kept"));
    BSTR place = text.get();
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BYREF | VT_BSTR;
    value.pbstrVal = &place;
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(text.Text(), u"kept");
}

TEST(SafeArray, IndicesOutsideTheBoundsAreRefused) {
    SafeArrayOwner array(SafeArrayCreateVector(VT_I4, -2, 3));
    ASSERT_NE(array.get(), nullptr);
    EXPECT_EQ(SafeArrayGetDim(array.get()), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(array.get()), 4u);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(array.get(), &vt), S_OK);
    EXPECT_EQ(vt, VT_I4);

    int32_t value = 7;
    for (int32_t index : {-3, 1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(SafeArrayPutElement(array.get(), &index, &value), DISP_E_BADINDEX) << index;
        EXPECT_EQ(SafeArrayGetElement(array.get(), &index, &value), DISP_E_BADINDEX) << index;
    }
    for (int32_t index : {-2, 0}) {
        value = index * 10;
        EXPECT_EQ(SafeArrayPutElement(array.get(), &index, &value), S_OK);
        int32_t read = 1;
        EXPECT_EQ(SafeArrayGetElement(array.get(), &index, &read), S_OK);
        EXPECT_EQ(read, index * 10);
    }
    int32_t bound = 0;
    for (uint32_t dim : {0u, 2u}) {
        EXPECT_EQ(SafeArrayGetLBound(array.get(), dim, &bound), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetUBound(array.get(), dim, &bound), DISP_E_BADINDEX);
    }
    EXPECT_EQ(SafeArrayGetUBound(array.get(), 1, &bound), S_OK);
    EXPECT_EQ(bound, 0);
}

TEST(SafeArray, EmptyVectorHasUpperBoundBelowLowerBound) {
    SafeArrayOwner array(SafeArrayCreateVector(VT_VARIANT, 0, 0));
    ASSERT_NE(array.get(), nullptr);
    int32_t upper = 0;
    EXPECT_EQ(SafeArrayGetUBound(array.get(), 1, &upper), S_OK);
    EXPECT_EQ(upper, -1);
    int32_t index = 0;
    VARIANT item;
    EXPECT_EQ(SafeArrayGetElement(array.get(), &index, &item), DISP_E_BADINDEX);
}

TEST(SafeArray, LocksGuardDestructionAndMustBalance) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 1);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    EXPECT_EQ(data, array->pvData);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, UnsupportedShapesGiveNoArray) {
    SAFEARRAYBOUND bound{1, 0};
    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_RECORD, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
    SAFEARRAYBOUND huge[2] = {{0x80000000u, 0}, {0x80000000u, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_VARIANT, 0, 0x7FFFFFFF), nullptr);
}

TEST(SafeArray, TwoDimensionsKeepTheirOwnBounds) {
    SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, 10}};  // leftmost first: [1..2][10..12]
    SafeArrayOwner array(SafeArrayCreate(VT_I4, 2, bounds));
    ASSERT_NE(array.get(), nullptr);
    int32_t bound = 0;
    EXPECT_EQ(SafeArrayGetLBound(array.get(), 1, &bound), S_OK);
    EXPECT_EQ(bound, 1);
    EXPECT_EQ(SafeArrayGetUBound(array.get(), 2, &bound), S_OK);
    EXPECT_EQ(bound, 12);
    // Indices come rightmost dimension first.
    for (int32_t left = 1; left <= 2; ++left) {
        for (int32_t right = 10; right <= 12; ++right) {
            int32_t indices[2] = {right, left};
            int32_t value = left * 100 + right;
            ASSERT_EQ(SafeArrayPutElement(array.get(), indices, &value), S_OK);
        }
    }
    std::set<int32_t> seen;
    const auto* data = static_cast<const int32_t*>(array.get()->pvData);
    for (int i = 0; i < 6; ++i) seen.insert(data[i]);
    EXPECT_EQ(seen.size(), 6u);
    int32_t indices[2] = {11, 2};
    int32_t value = 0;
    EXPECT_EQ(SafeArrayGetElement(array.get(), indices, &value), S_OK);
    EXPECT_EQ(value, 211);
    int32_t outside[2] = {11, 3};
    EXPECT_EQ(SafeArrayGetElement(array.get(), outside, &value), DISP_E_BADINDEX);
}

}  // namespace
}  // namespace quilmark
