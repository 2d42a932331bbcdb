#pragma once
// The module object of the in-process server: counts of live objects and server locks, from
// which DllCanUnloadNow answers, and the module's own file path.

#include <atomic>
#include <cstdint>
#include <string>

namespace quilmark::control {

class COrvexDravikPComPortModule {
  public:
    static COrvexDravikPComPortModule& Instance();

    // Every COM object of the module (controls and class factories) counts from its
    // construction to its destruction; IClassFactory::LockServer adds locks.
    void ObjectCreated() { objects_.fetch_add(1); }
    void ObjectDestroyed() { objects_.fetch_sub(1); }
    void Lock() { locks_.fetch_add(1); }
    void Unlock() { locks_.fetch_sub(1); }
    bool CanUnload() const { return objects_.load() == 0 && locks_.load() <= 0; }

    // The full path of the loaded module file; empty when it cannot be found.
    static std::string ModulePath();

  private:
    std::atomic<int64_t> objects_{0};
    std::atomic<int64_t> locks_{0};
};

}  // namespace quilmark::control
