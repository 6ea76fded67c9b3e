#pragma once
// The per-thread scratch record: slots for helpers that hand out per-thread
// temporaries. Storing a new result in a slot frees the slot's previous one, so
// a temporary stays valid until the same thread asks the same helper again.
// Created zeroed on a thread's first request and kept for the process's life.

#include <cstddef>

struct ThreadLocalBuffers {
  char* keep_temp;        // KeepThreadTemp
  char* keep_temp2;       // KeepThreadTemp2
  wchar_t* wide_temp;     // ToWideTemp
  char* native_temp;      // ToNativeTemp
  char* format_temp;      // FormatTemp
  char* address_temp;     // the address formatter
  size_t length;          // a length kept with a temporary copy
  char* temp_copy;        // a temporary copy
  void* spare;
};

ThreadLocalBuffers* GetThreadLocalBuffers();

// Frees *slot and stores value there; returns value.
template <typename T>
T* ReplaceThreadTemp(T** slot, T* value);
