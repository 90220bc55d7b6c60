// The detector's arena: one caller-owned block, the record at its start and a
// stack of blocks after it. Block data is aligned for any scalar type (this is
// a 64-bit build: the record holds pointers and 64-bit counters).
#include <cstdint>
#include <cstring>

#include "speech/vsc/audio/vad_records.h"

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);

// The mask works because alignof yields a power of two; with an alignment of 16, 20 becomes 32 and
// 32 stays 32.
size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

char* align(char* p) { return reinterpret_cast<char*>(round_up(reinterpret_cast<uintptr_t>(p))); }

}  // namespace

int vad_arena_init(void** record, size_t record_size, vad_arena* arena) {
    if (!arena) return VAD_ERR_NO_ARENA;
    if (!arena->start || !record || record_size < sizeof(vad_arena_state)) return VAD_ERR_ARGUMENT;
    char* start = align(static_cast<char*>(arena->start));
    size_t skipped = (size_t)(start - static_cast<char*>(arena->start));
    if (arena->size < skipped) return VAD_ERR_NO_MEMORY;
    // Bytes lost to aligning the start are taken off first, then the size is cut to a multiple of
    // four, so block_end never passes the caller's block.
    size_t usable = (arena->size - skipped) & ~(size_t)3;
    size_t need = round_up(record_size);
    if (usable < need) return VAD_ERR_NO_MEMORY;
    // Clearing the whole record means its pointers and counters start at zero; the bookkeeping is
    // filled in only afterwards.
    std::memset(start, 0, need);
    auto* state = reinterpret_cast<vad_arena_state*>(start);
    state->record_end = start + need;
    state->remaining = usable - need;
    state->block_end = start + usable;
    state->first = nullptr;
    state->top = nullptr;
    *record = start;
    return VAD_OK;
}

void* vad_arena_alloc(vad_arena_state* arena, void* grow, size_t size) {
    if (!arena) return nullptr;
    size_t data = round_up(size);
    // Only the top block can change size in place, since the bytes after any other block belong to
    // the next one; a null result leaves the block as it was.
    if (grow) {
        vad_block* top = arena->top;
        if (!top || top->data_start != grow) return nullptr;
        if ((size_t)(arena->block_end - top->data_start) < data) return nullptr;
        top->data_end = top->data_start + data;
        return grow;
    }
    char* at = arena->top ? arena->top->data_end : arena->record_end;
    // The header is padded too. As record_end and each data_end are already aligned, the data
    // behind the header is aligned as well.
    size_t header = round_up(sizeof(vad_block));
    if ((size_t)(arena->block_end - at) < header + data) return nullptr;
    auto* block = reinterpret_cast<vad_block*>(at);
    block->data_start = at + header;
    block->data_end = block->data_start + data;
    block->next = nullptr;
    block->prev = arena->top;
    if (arena->top)
        arena->top->next = block;
    else
        arena->first = block;
    arena->top = block;
    arena->remaining = (size_t)(arena->block_end - block->data_end);
    return block->data_start;
}

int vad_arena_free(vad_arena_state* arena, void* data) {
    if (!arena || !data) return VAD_ERR_ARGUMENT;
    vad_block* top = arena->top;
    // A block that is not on top is refused and nothing changes, so blocks must be released in the
    // reverse order of their allocation.
    if (!top || top->data_start != data) return VAD_ERR_ARGUMENT;
    arena->top = top->prev;
    if (arena->top)
        arena->top->next = nullptr;
    else
        arena->first = nullptr;
    char* end = arena->top ? arena->top->data_end : arena->record_end;
    arena->remaining = (size_t)(arena->block_end - end);
    return VAD_OK;
}
