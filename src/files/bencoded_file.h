#pragma once
// Bencoded state files on disk, on top of safe saving (safe_save.h): loading
// one into a value tree, and saving one on a thread of its own.
// VavoSerializer::SaveToFile (codec/vavo_serializer.h) is defined here too.

#include <cstddef>

namespace zuza {

class BencEntity;
class ByteVector;

// Loads the file (a valid ".new" version first) into the target. A file is
// accepted only when it is one list or dictionary with nothing after it.
// The load codes of safe_save.h: kLoadOk, kLoadMissing, kLoadUnreadable,
// kLoadDamaged (the target is then none).
int LoadBencodedFile(const char* path, BencEntity* target);

// SaveFileWithBackup of a copy of the data on a detached thread, checked as
// LoadBencodedFile would accept it. Nothing coordinates two saves of one
// path: callers serialise them. False, with nothing started, for a path of
// 8192 bytes or more, or when the thread cannot be made.
bool SaveFileAsync(const char* path, const void* data, size_t length);
bool SaveFileAsync(const char* path, const ByteVector& data);
// Returns once every save SaveFileAsync started has finished: shutdown calls
// it so the last state reaches the disk before the process ends.
void WaitForAsyncSaves();

}  // namespace zuza
