#include "service/usbkey/skf_provider.h"

#include "service/common/log_sink.h"
#include "service/platform/library_allow_list.h"
#include "service/usbkey/key_sessions.h"

namespace quilmark::usbkey {

namespace {

#define QUILMARK_SKF_EXPORT_NAME(name) skf::name::exportName,
constexpr const char* kExportNames[kSlotCount] = {QUILMARK_SKF_REQUIRED_FUNCTIONS(
    QUILMARK_SKF_EXPORT_NAME) QUILMARK_SKF_OPTIONAL_FUNCTIONS(QUILMARK_SKF_EXPORT_NAME)};
#undef QUILMARK_SKF_EXPORT_NAME

}  // namespace

const char* SkfExportName(SkfSlot slot) {
    return kExportNames[static_cast<size_t>(slot)];
}

SkfProvider& SkfProvider::Instance() {
    static SkfProvider provider;
    return provider;
}

void SkfProvider::Unload() {
    slots_.fill(nullptr);
    module_.Free();
}

bool SkfProvider::loadProviderLibrary(const std::string& loadPath) {
    if (module_.loaded()) return true;
    Unload();
    platform::DynamicLibrary library;
    if (!library.Load(loadPath)) {
        LogToSink(kServiceLogSource, "SKF provider not loaded: " + library.LastError(), 0);
        return false;
    }
    std::array<void*, kSlotCount> slots{};
    for (size_t i = 0; i < kRequiredSlotCount; ++i) {
        slots[i] = library.Symbol(kExportNames[i]);
        if (slots[i] == nullptr && static_cast<SkfSlot>(i) == SkfSlot::DisConnectDev)
            slots[i] = library.Symbol("SKF_DisconnectDev");
        if (slots[i] == nullptr) {
            LogToSink(kServiceLogSource,
                      std::string("SKF provider refused, it lacks ") + kExportNames[i], 0);
            return false;  // `library` is released here; nothing of it is kept
        }
    }
    for (size_t i = kRequiredSlotCount; i < kSlotCount; ++i)
        slots[i] = library.Symbol(kExportNames[i]);
    slots_ = slots;
    module_ = std::move(library);
    return true;
}

ErrorCode selectProvider(const std::string& path) {
    if (path.empty()) return err::kGeneral;
    SkfProvider& provider = SkfProvider::Instance();
    if (!provider.providerPath().empty() && provider.providerPath() != path && provider.loaded())
        provider.Unload();
    if (!provider.loaded()) {
        // Only libraries an administrator listed are loaded into the user's process.
        std::shared_ptr<const platform::LibraryAllowList> list =
            platform::CurrentLibraryAllowList();
        if (list == nullptr) {
            LogToSink(kServiceLogSource,
                      std::string("SKF provider refused: no list of allowed libraries (") +
                          platform::kLibraryListFileName + ")",
                      0);
            return err::kBadIndex;
        }
        platform::LibraryAllowList::Decision decision =
            list->Check(platform::LibraryKind::kSkfProvider, path);
        if (!decision.allowed) {
            LogToSink(kServiceLogSource, "SKF provider refused: " + decision.reason, 0);
            return err::kBadIndex;
        }
        if (!provider.loadProviderLibrary(decision.loadPath)) return err::kBadIndex;
    }
    provider.set_providerPath(path);
    return rebuildKeyLists();
}

}  // namespace quilmark::usbkey
