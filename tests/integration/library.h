// The built shared library, loaded with dlopen and called by name as an application does.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace quil::test {

class Library {
  public:
    Library() { handle = dlopen(QUIL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL); }
    ~Library() {
        if (handle) dlclose(handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Loaded() const { return handle != nullptr; }
    template <typename F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(dlsym(handle, name));
    }

  private:
    void* handle = nullptr;
};

}  // namespace quil::test
