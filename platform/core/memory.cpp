// Shared memory objects for clipboard blocks.
//
// Every block is a SharedBlock; the blocks the program holds are kept in a
// registry by address until the program frees them or the clipboard takes
// them over.  Blocks come from calloc: for large sizes the C library maps
// fresh pages, which read as zeros without being touched, so a block of
// hundreds of megabytes costs only what is written into it; such a block
// asks for huge pages, so that writing it costs few page faults.

#include "core.h"

#include "bigbuffer.h"

#include <algorithm>
#include <cstdlib>

namespace pm {

SharedBlock::~SharedBlock() { std::free(m_address); }

namespace core {
namespace {

std::map<const void*, BlockPtr>& registry() {
    static std::map<const void*, BlockPtr> blocks;
    return blocks;
}

constexpr ULONG kKnownFlags = PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE;

}  // namespace

APIRET allocateShared(void** address, std::size_t size) {
    BlockPtr block = host::allocateBlock(size);
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    *address = block->data();
    registry().emplace(block->data(), std::move(block));
    return NO_ERROR;
}

APIRET freeShared(void* address) {
    auto& blocks = registry();
    auto it = blocks.find(address);
    if (it == blocks.end()) return ERROR_INVALID_ADDRESS;
    blocks.erase(it);
    return NO_ERROR;
}

BlockPtr takeBlock(const void* address) {
    auto& blocks = registry();
    auto it = blocks.find(address);
    if (it == blocks.end()) return nullptr;
    BlockPtr block = std::move(it->second);
    blocks.erase(it);
    return block;
}

void resetMemory() { registry().clear(); }

}  // namespace core

namespace host {

BlockPtr allocateBlock(std::size_t size) {
    return allocateBlockFilled(size, [size](std::byte*) { return size; });
}

BlockPtr allocateBlockFilled(std::size_t most, const std::function<std::size_t(std::byte*)>& fill) {
    // A block of no bytes still gets an address of its own.
    void* p = std::calloc(most ? most : 1, 1);
    if (!p) return nullptr;
    // A large block is fresh memory that is about to be written whole.
    uconv::preferHugePages(p, most);
    std::size_t used = 0;
    try {
        used = std::min(fill(static_cast<std::byte*>(p)), most);
    } catch (...) {
        std::free(p);
        throw;
    }
    // Giving back the end of a large allocation moves nothing.
    if (used < most)
        if (void* cut = std::realloc(p, used ? used : 1)) p = cut;
    try {
        return std::make_shared<SharedBlock>(static_cast<std::byte*>(p), used);
    } catch (...) {
        std::free(p);
        throw;
    }
}

}  // namespace host
}  // namespace pm

using namespace pm;
using namespace pm::core;

/* DosAllocSharedMem: a committed, zero-filled shared object of cb bytes. */
APIRET DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag) {
    diag::TraceCall call("DosAllocSharedMem", {hexp(ppb), str(pszName), hex(cb), hex(flag)});
    if (!ppb || pszName || cb == 0 || !(flag & PAG_COMMIT) || (flag & ~kKnownFlags))
        return call.result(APIRET{ERROR_INVALID_PARAMETER});
    if (auto code = call.failPoint()) return call.result(APIRET{*code});
    return call.result(allocateShared(ppb, cb));
}

/* DosFreeMem: releases an object that DosAllocSharedMem handed out. */
APIRET DosFreeMem(PVOID pb) {
    diag::TraceCall call("DosFreeMem", {hexp(pb)});
    if (!pb) return call.result(APIRET{ERROR_INVALID_ADDRESS});
    if (auto code = call.failPoint()) return call.result(APIRET{*code});
    return call.result(freeShared(pb));
}
