// Bounded readers and the builder of the tag-file store's on-disk records.

#include "tag_files/tag_file_formats.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "cseries/crc.h"
#include "cseries/files.h"
#include "cseries/tags.h"

// Lists the header's fields in declaration order and width: magic, four 16-bit words, the hidden
// and pad bytes, the patch number, then five 32-bit words from checksum through reserved0, and the
// name, url and reserved byte arrays. The widths add up to 36 + 32 + 64 + 124 = 256, matching the
// struct.
const byte_swap_code monolithic_tag_file_header_bs[] = {
    _begin_bs_array, 1,
    _4byte, _2byte, _2byte, _2byte, _2byte, 2 * _byte, _2byte, _4byte,
    _4byte, _4byte, _4byte, _4byte,
    TAG_NAME_SIZE, TAG_URL_SIZE, 124,
    _end_bs_array};

// Same order as monolithic_tag_entry; the widths add up to 64 bytes.
const byte_swap_code monolithic_tag_entry_bs[] = {
    _begin_bs_array, 1,
    _4byte, _4byte, TAG_NAME_SIZE, _4byte, _2byte, _2byte, _4byte, _4byte, _4byte, _4byte,
    _end_bs_array};

// Same order as local_tag_file_header; the widths add up to 64 bytes.
const byte_swap_code local_tag_file_header_bs[] = {
    _begin_bs_array, 1,
    _4byte, _2byte, _2byte, _4byte, _4byte, _2byte, _2byte, _4byte, TAG_NAME_SIZE, _4byte, _4byte,
    _end_bs_array};

// There is one buffer for every reader and the builder, so each refusal overwrites the text of the
// one before it.
static char last_refusal[512];

// Logs why an input or a build was refused and keeps the text for tools.
static void refusal(int32_t line, const char *format, ...) PRINTF_LIKE(2, 3);
static void refusal(int32_t line, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // Longer texts are cut to fit the 512 bytes, so the stored text and the logged text are always
    // the same.
    vslprintf(last_refusal, sizeof(last_refusal), format, arguments);
    va_end(arguments);
    log_message(__FILE__, line, "%s", last_refusal);
}

const char *tag_file_last_refusal(void) { return last_refusal; }
void tag_file_forget_last_refusal(void) { last_refusal[0] = 0; }

bool tag_file_type_is_plugin(int32_t type)
{
    return type == _tag_file_type_plugin || type == _tag_file_type_interface_plugin ||
           type == _tag_file_type_lobby_plugin || type == _tag_file_type_gameplay_plugin;
}

bool tag_name_is_valid(const char *name)
{
    // Rejects a null pointer or an empty name before strnlen runs, and rejects a leading '.' so
    // that names such as ".x" and "." never pass.
    if (!name || !name[0] || name[0] == '.') return false;
    // strnlen stops at 32 bytes, so an unterminated name is scanned no further than the field. A
    // result of 32 means no terminator was found within the field, and the next check rejects it.
    size_t length = strnlen(name, TAG_NAME_SIZE);
    if (length > MAXIMUM_TAG_NAME_LENGTH) return false;
    for (size_t i = 0; i < length; i++)
    {
        unsigned char c = (unsigned char)name[i];
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
        // Only two dots in a row are refused: "a.b" passes and "a..b" fails. At i == length-1 this
        // check reads the terminator, never a byte beyond it.
        if (c == '.' && name[i + 1] == '.') return false;
    }
    return true;
}

bool tag_name_field_is_valid(const char *field, int32_t size)
{
    int32_t length = 0;
    while (length < size && field[length]) length++;
    // The scan stopped without finding a zero, so the field has no terminator. For example, "abcd"
    // in a 4-byte field is rejected.
    if (length == size) return false;
    // Every byte after the terminator must be zero as well. With size 4, "ab\0\0" passes and
    // "ab\0x" fails.
    for (int32_t i = length; i < size; i++)
        if (field[i]) return false;
    return true;
}

char *tag_group_directory_name(tag group, char buffer[9])
{
    bool portable = true;
    for (int i = 0; i < 4; i++)
    {
        // Takes the code's bytes from the most significant down, so buffer[0] holds the code's
        // first character.
        char c = (char)((uint32_t)group >> (24 - 8 * i));
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  (c == '-' && i > 0);
        if (!ok) portable = false;
        buffer[i] = c;
    }
    buffer[4] = 0;
    // Overwrites the four characters with the whole code in hex. For example, code 0x00000001
    // becomes "00000001", which needs all 9 bytes including the terminator.
    if (!portable) slprintf(buffer, 9, "%08x", (unsigned)(uint32_t)group);
    return buffer;
}

// The only CRC that changes is 0, which becomes 1, so a checksum produced here is never 0.
uint32_t tag_file_checksum_of(uint32_t crc) { return crc ? crc : 1; }

// ---- monolithic files ----------------------------------------------------

static bool all_zero(const void *bytes, size_t size)
{
    for (size_t i = 0; i < size; i++)
        if (((const uint8_t *)bytes)[i]) return false;
    return true;
}

static bool monolithic_type_is_known(int32_t type)
{
    // The local type (3) is not on this list, so a monolithic header can never declare itself
    // local.
    return type == _tag_file_type_foundation || type == _tag_file_type_plugin || type == _tag_file_type_patch ||
           type == _tag_file_type_interface_file || type == _tag_file_type_interface_plugin ||
           type == _tag_file_type_addon || type == _tag_file_type_lobby_plugin ||
           type == _tag_file_type_gameplay_plugin;
}

// The checksum covers the bytes after the header only, so every header field
// is held to what the builder writes: the directory right after the header,
// and the reserved bytes zero.  (The directory and data are then checked to
// fill the rest of the file; see monolithic_entries_check.)
static bool monolithic_header_check(const char *label, monolithic_tag_file_header *header, int64_t size)
{
    const char *reason = nullptr;
    // The checks run in this order, and later ones rely on earlier ones. tag_count is bounded
    // before it is multiplied, and file_size has already been matched to the real size before the
    // directory's extent is compared against it.
    if (header->magic != (uint32_t)MONOLITHIC_TAG_FILE_MAGIC) reason = "not a tag file (wrong magic)";
    else if (header->format_version != MONOLITHIC_TAG_FILE_FORMAT_VERSION) reason = "unknown format version";
    else if (header->header_size != sizeof(monolithic_tag_file_header)) reason = "wrong header size";
    else if ((int64_t)header->file_size != size) reason = size < (int64_t)header->file_size ? "truncated" : "trailing bytes after the end";
    else if (header->tag_count < 0 || header->tag_count > MAXIMUM_TAG_HEADERS) reason = "tag count out of range";
    else if (!monolithic_type_is_known(header->type)) reason = "unknown type";
    else if (header->hidden > 1) reason = "hidden flag neither 0 nor 1";
    else if (header->pad0 != 0 || header->reserved0 != 0 || !all_zero(header->reserved, sizeof(header->reserved)))
        reason = "reserved bytes are not 0";
    else if (header->directory_offset != sizeof(monolithic_tag_file_header)) reason = "directory not right after the header";
    else if (header->directory_offset < sizeof(monolithic_tag_file_header) ||
             (int64_t)header->directory_offset + (int64_t)header->tag_count * (int64_t)sizeof(monolithic_tag_entry) > size)
        reason = "directory outside the file";
    else if (!tag_name_field_is_valid(header->name, TAG_NAME_SIZE)) reason = "file name without terminator";
    else if (!tag_name_field_is_valid(header->url, TAG_URL_SIZE)) reason = "url without terminator";
    if (reason)
    {
        refusal(__LINE__, "tag file '%s' refused: %s", label, reason);
        return false;
    }
    return true;
}

struct entry_range
{
    // A byte range [start, end) of one tag's data, together with its codes. It is sorted once by
    // position and then again by codes.
    int64_t start, end;
    tag group, subgroup;
};

static int compare_ranges(const void *a, const void *b)
{
    const entry_range *x = (const entry_range *)a, *y = (const entry_range *)b;
    // Sorts by start and, when starts are equal, by end. The coverage pass below depends on
    // visiting ranges in increasing start order.
    if (x->start != y->start) return x->start < y->start ? -1 : 1;
    return x->end < y->end ? -1 : (x->end > y->end ? 1 : 0);
}

static int compare_codes(const void *a, const void *b)
{
    const entry_range *x = (const entry_range *)a, *y = (const entry_range *)b;
    int c = compare_tags(x->group, y->group);
    return c ? c : compare_tags(x->subgroup, y->subgroup);
}

// Checks the directory (host order already) against the file's size.
static bool monolithic_entries_check(const char *label, const monolithic_tag_file_header *header,
                                     const monolithic_tag_entry *entries, int64_t size)
{
    int32_t count = header->tag_count;
    // Allocates count + 1 elements so that a file with no tags still gets a non-zero allocation.
    entry_range *ranges = (entry_range *)malloc(sizeof(entry_range) * (size_t)(count + 1));
    if (!ranges) return false;
    const char *reason = nullptr;
    int32_t bad = NONE;
    int64_t directory_start = header->directory_offset;
    int64_t directory_end = directory_start + (int64_t)count * (int64_t)sizeof(monolithic_tag_entry);
    for (int32_t i = 0; i < count && !reason; i++)
    {
        const monolithic_tag_entry *entry = &entries[i];
        int64_t start = entry->offset, end = start + (int64_t)entry->size;
        // Records the index being checked so that a refusal from this loop can name the tag. The
        // sorted passes below reset it to NONE because their indices no longer match directory
        // positions.
        bad = i;
        if (!tag_name_field_is_valid(entry->name, TAG_NAME_SIZE)) reason = "name without terminator";
        else if (!tag_name_is_valid(entry->name)) reason = "name not allowed";
        else if (entry->group_tag == NONE || entry->group_tag == 0 || entry->subgroup_tag == NONE) reason = "group or subgroup is none";
        else if (entry->flags != 0 || entry->reserved[0] != 0 || entry->reserved[1] != 0) reason = "reserved bytes are not 0";
        else if (entry->size < 0) reason = "negative size";
        else if (start < (int64_t)sizeof(monolithic_tag_file_header) || end > size) reason = "data outside the file";
        else if (entry->size > 0 && start < directory_end && end > directory_start) reason = "data overlaps the directory";
        ranges[i] = {start, end, entry->group_tag, entry->subgroup_tag};
    }
    if (!reason)
    {
        qsort(ranges, (size_t)count, sizeof(entry_range), compare_ranges);
        bad = NONE;
        // The data fills the file from the directory's end, each range
        // padded to four bytes at most: bytes no tag holds mean a tag count
        // lowered by hand (the directory entries past it and their data
        // would be dropped unseen).
        int64_t reached = directory_end;
        for (int32_t i = 0; i < count && !reason; i++)
        {
            // Zero-size ranges cover nothing, so they are left out of both the overlap check and
            // the gap check.
            if (ranges[i].end == ranges[i].start) continue;
            if (ranges[i].start < reached) reason = "data ranges overlap";
            else if (ranges[i].start - reached > 3) reason = "bytes that no tag holds (wrong tag count?)";
            if (ranges[i].end > reached) reached = ranges[i].end;
        }
        // The same 3-byte padding rule applies to the end of the file after the last tag's data.
        if (!reason && size - reached > 3) reason = "bytes that no tag holds (wrong tag count?)";
        qsort(ranges, (size_t)count, sizeof(entry_range), compare_codes);
        // After sorting by codes, identical (group, subgroup) pairs sit next to each other, so
        // comparing each neighbour finds every duplicate.
        for (int32_t i = 1; i < count && !reason; i++)
            if (compare_codes(&ranges[i - 1], &ranges[i]) == 0) reason = "two tags with the same group and subgroup";
    }
    free(ranges);
    if (reason)
    {
        if (bad != NONE) refusal(__LINE__, "tag file '%s' refused: tag #%d: %s", label, (int)bad, reason);
        else refusal(__LINE__, "tag file '%s' refused: %s", label, reason);
        return false;
    }
    return true;
}

static bool monolithic_checksum_check(const char *label, const monolithic_tag_file_header *header, uint32_t crc)
{
    // The stored checksum is compared with the nudged CRC, so a stored value of 0 never matches.
    if (tag_file_checksum_of(crc) != header->checksum)
    {
        refusal(__LINE__, "tag file '%s' refused: checksum mismatch (%08x stored, %08x computed)",
                    label, (unsigned)header->checksum, (unsigned)tag_file_checksum_of(crc));
        return false;
    }
    return true;
}

static monolithic_tag_entry *swap_entries(const void *directory, int32_t count)
{
    // Copies into a fresh host-order array. The source bytes stay untouched, which matters because
    // parse's buffer is const. Like the ranges above, count + 1 keeps the size non-zero when there
    // are no tags.
    monolithic_tag_entry *entries = (monolithic_tag_entry *)malloc(sizeof(monolithic_tag_entry) * (size_t)(count + 1));
    if (!entries) return nullptr;
    if (count > 0)
    {
        memcpy(entries, directory, sizeof(monolithic_tag_entry) * (size_t)count);
        // The directory is swapped only after the header check, so `count` is between 0 and
        // MAXIMUM_TAG_HEADERS and the copy stays inside the directory's checked extent.
        byte_swap_data("monolithic_tag_entry", entries, sizeof(monolithic_tag_entry), count, monolithic_tag_entry_bs);
    }
    return entries;
}

bool monolithic_tag_file_parse(const char *label, const void *buffer, int64_t size, bool verify_checksum,
                               monolithic_tag_file_header *header, monolithic_tag_entry **entries)
{
    *entries = nullptr;
    if (size < (int64_t)sizeof(monolithic_tag_file_header))
    {
        refusal(__LINE__, "tag file '%s' refused: truncated (no header)", label);
        return false;
    }
    // Works on a copy of the header, because the caller's buffer is const and may not be aligned
    // for the header's fields.
    memcpy(header, buffer, sizeof(*header));
    byte_swap_data("monolithic_tag_file_header", header, sizeof(*header), 1, monolithic_tag_file_header_bs);
    if (!monolithic_header_check(label, header, size)) return false;
    const uint8_t *bytes = (const uint8_t *)buffer;
    // This offset is safe to use only because monolithic_header_check has already placed the whole
    // directory inside `size`.
    monolithic_tag_entry *list = swap_entries(bytes + header->directory_offset, header->tag_count);
    if (!list) return false;
    if (!monolithic_entries_check(label, header, list, size) ||
        (verify_checksum &&
         !monolithic_checksum_check(label, header,
                                    crc32_update(0, bytes + sizeof(*header), (size_t)(size - (int64_t)sizeof(*header))))))
    {
        free(list);
        return false;
    }
    *entries = list;
    return true;
}

bool monolithic_tag_file_read_directory(const char *label, file_reference *file, bool verify_checksum,
                                        monolithic_tag_file_header *header, monolithic_tag_entry **entries)
{
    *entries = nullptr;
    int64_t size = file_get_size(file);
    if (size < (int64_t)sizeof(monolithic_tag_file_header) ||
        !file_read_from_position(file, 0, sizeof(*header), header))
    {
        refusal(__LINE__, "tag file '%s' refused: truncated (no header)", label);
        return false;
    }
    byte_swap_data("monolithic_tag_file_header", header, sizeof(*header), 1, monolithic_tag_file_header_bs);
    if (!monolithic_header_check(label, header, size)) return false;

    // Cannot overflow: after the header check, tag_count is at most 0xFFFF, and 0xFFFF * 64 =
    // 4,194,240 bytes.
    int32_t directory_size = header->tag_count * (int32_t)sizeof(monolithic_tag_entry);
    void *directory = malloc((size_t)directory_size + 1);
    if (!directory) return false;
    // With no tags nothing is read, and swap_entries still returns a (empty) list.
    bool ok = directory_size == 0 || file_read_from_position(file, header->directory_offset, directory_size, directory);
    monolithic_tag_entry *list = ok ? swap_entries(directory, header->tag_count) : nullptr;
    free(directory);
    if (!list)
    {
        refusal(__LINE__, "tag file '%s' refused: directory unreadable", label);
        return false;
    }
    if (!monolithic_entries_check(label, header, list, size))
    {
        free(list);
        return false;
    }
    if (verify_checksum)
    {
        // Streams the data in 64 KiB chunks instead of reading the whole file. For example,
        // 100,000 bytes after the header are read as 65,536 and then 34,464.
        enum { CHUNK = 64 * KILO };
        uint8_t *chunk = (uint8_t *)malloc(CHUNK);
        uint32_t crc = 0;
        ok = chunk != nullptr;
        for (int64_t position = sizeof(*header); ok && position < size; position += CHUNK)
        {
            int32_t length = (int32_t)(size - position < (int64_t)CHUNK ? size - position : (int64_t)CHUNK);
            ok = file_read_from_position(file, position, length, chunk);
            // Feeding each chunk into crc32_update, starting from 0, gives the same CRC that parse
            // computes over the whole buffer in one call.
            if (ok) crc = crc32_update(crc, chunk, (size_t)length);
        }
        free(chunk);
        // A failed read or a failed chunk allocation ends the loop early, and the file is refused
        // without checking the checksum.
        if (!ok) refusal(__LINE__, "tag file '%s' refused: data unreadable", label);
        if (!ok || !monolithic_checksum_check(label, header, crc))
        {
            free(list);
            return false;
        }
    }
    *entries = list;
    return true;
}

// ---- local files ----------------------------------------------------------

const char *local_tag_file_header_problem(local_tag_file_header *header, int64_t file_size)
{
    // Returns before any byte swap, so in this one case the header is left as it was read.
    if (file_size < (int64_t)sizeof(*header)) return "truncated (no header)";
    // Swapped in place ahead of every check, so on all later returns, refused or not, the header
    // is in host order.
    byte_swap_data("local_tag_file_header", header, sizeof(*header), 1, local_tag_file_header_bs);
    if (header->magic != (uint32_t)LOCAL_TAG_FILE_MAGIC) return "not a local tag file (wrong magic)";
    if (header->format_version != LOCAL_TAG_FILE_FORMAT_VERSION) return "unknown format version";
    if (header->header_size != sizeof(*header)) return "wrong header size";
    if (header->group_tag == NONE || header->group_tag == 0 || header->subgroup_tag == NONE) return "group or subgroup is none";
    if (!tag_name_field_is_valid(header->name, TAG_NAME_SIZE)) return "name without terminator";
    if (!tag_name_is_valid(header->name)) return "name not allowed";
    if (header->data_size < 0) return "negative size";
    // Only a shortfall is refused: the header plus data_size bytes must fit within file_size.
    if ((int64_t)sizeof(*header) + header->data_size > file_size) return "truncated";
    return nullptr;
}

bool local_tag_file_header_parse(const char *label, local_tag_file_header *header, int64_t file_size)
{
    const char *reason = local_tag_file_header_problem(header, file_size);
    if (reason)
    {
        refusal(__LINE__, "local tag file '%s' refused: %s", label, reason);
        return false;
    }
    return true;
}

void local_tag_file_header_build(local_tag_file_header *out, tag group, tag subgroup, int16_t version,
                                 uint32_t user_data, const char *name, int32_t data_size)
{
    // Zeroes flags, reserved and the name's tail. Together with the size-1 copy below, this leaves
    // the name field terminated and zero-padded, which is what tag_name_field_is_valid requires on
    // read.
    memset(out, 0, sizeof(*out));
    out->magic = LOCAL_TAG_FILE_MAGIC;
    out->format_version = LOCAL_TAG_FILE_FORMAT_VERSION;
    out->header_size = sizeof(*out);
    out->group_tag = group;
    out->subgroup_tag = subgroup;
    out->version = version;
    out->user_data = user_data;
    strncpy(out->name, name, TAG_NAME_SIZE - 1);
    out->data_size = data_size;
    // Swapped last, so every field is stored from its host value first and `out` ends up holding
    // the big-endian bytes.
    byte_swap_data("local_tag_file_header", out, sizeof(*out), 1, local_tag_file_header_bs);
}

// ---- building monolithic files -------------------------------------------

static const tag_pack_item *pack_sort_items;

// qsort gives the comparator no context argument, so the items array reaches it through
// pack_sort_items, which must be set before the sort.
static int compare_pack_order(const void *a, const void *b)
{
    const tag_pack_item *x = &pack_sort_items[*(const int32_t *)a], *y = &pack_sort_items[*(const int32_t *)b];
    int c = compare_tags(x->group_tag, y->group_tag);
    if (!c) c = compare_tags(x->subgroup_tag, y->subgroup_tag);
    // Ties are broken by original index, so the order never depends on how qsort handles equal
    // keys. Duplicate pairs still end up adjacent for the check that follows.
    if (!c) c = *(const int32_t *)a < *(const int32_t *)b ? -1 : 1;
    return c;
}

void *monolithic_tag_file_build(const tag_pack_parameters *parameters, const tag_pack_item *items,
                                int32_t count, int32_t *size)
{
    *size = 0;
    if (count < 0 || count > MAXIMUM_TAG_HEADERS)
    {
        refusal(__LINE__, "cannot pack %d tags: at most %d fit", (int)count, (int)MAXIMUM_TAG_HEADERS);
        return nullptr;
    }
    // Keeps the strncpy calls below from cutting a name or url. Both must be terminated within
    // their fields.
    if (strlen(parameters->name) > MAXIMUM_TAG_NAME_LENGTH || strlen(parameters->url) > MAXIMUM_TAG_URL_LENGTH)
    {
        refusal(__LINE__, "cannot pack: file name or url too long");
        return nullptr;
    }
    int32_t *order = (int32_t *)malloc(sizeof(int32_t) * (size_t)(count + 1));
    if (!order) return nullptr;
    int64_t total = sizeof(monolithic_tag_file_header) + (int64_t)count * (int64_t)sizeof(monolithic_tag_entry);
    for (int32_t i = 0; i < count; i++)
    {
        order[i] = i;
        const tag_pack_item *item = &items[i];
        const char *reason = nullptr;
        if (!tag_name_is_valid(item->name)) reason = "name not allowed";
        else if (item->group_tag == NONE || item->group_tag == 0 || item->subgroup_tag == NONE) reason = "group or subgroup is none";
        else if (item->size < 0 || (item->size > 0 && !item->data)) reason = "bad size";
        if (reason)
        {
            refusal(__LINE__, "cannot pack tag '%s' (%s %s): %s", item->name,
                        tag_to_string(item->group_tag), tag_to_string(item->subgroup_tag), reason);
            free(order);
            return nullptr;
        }
        // Each tag's data is rounded up to a multiple of 4: size 5 takes 8 bytes and size 0 takes
        // none. This matches the padding the reader tolerates between ranges.
        total += ((int64_t)item->size + 3) & ~(int64_t)3;
    }
    // Keeps total inside int32_t for *size and inside the uint32_t offsets and file_size that the
    // header and entries store.
    if (total > 0x7FFFFFF0)
    {
        refusal(__LINE__, "cannot pack: the file would reach 2 GiB");
        free(order);
        return nullptr;
    }
    pack_sort_items = items;
    qsort(order, (size_t)count, sizeof(int32_t), compare_pack_order);
    for (int32_t i = 1; i < count; i++)
    {
        const tag_pack_item *a = &items[order[i - 1]], *b = &items[order[i]];
        if (a->group_tag == b->group_tag && a->subgroup_tag == b->subgroup_tag)
        {
            refusal(__LINE__, "cannot pack: two tags are %s %s ('%s' and '%s')",
                        tag_to_string(a->group_tag), tag_to_string(a->subgroup_tag), a->name, b->name);
            free(order);
            return nullptr;
        }
    }

    // calloc zeroes the padding after each tag's data, so the checksum covers defined bytes.
    uint8_t *buffer = (uint8_t *)calloc(1, (size_t)total);
    if (!buffer)
    {
        free(order);
        return nullptr;
    }
    monolithic_tag_file_header header;
    memset(&header, 0, sizeof(header));
    header.magic = MONOLITHIC_TAG_FILE_MAGIC;
    header.format_version = MONOLITHIC_TAG_FILE_FORMAT_VERSION;
    header.header_size = sizeof(header);
    header.type = (uint16_t)parameters->type;
    header.version = parameters->version;
    header.hidden = parameters->hidden;
    header.patch_number = parameters->patch_number;
    header.tag_count = count;
    header.directory_offset = sizeof(header);
    header.file_size = (uint32_t)total;
    strncpy(header.name, parameters->name, TAG_NAME_SIZE - 1);
    strncpy(header.url, parameters->url, TAG_URL_SIZE - 1);

    // The data starts right after the directory, and is laid out in sorted order just as the
    // reader's coverage check expects.
    uint32_t position = (uint32_t)(sizeof(header) + (size_t)count * sizeof(monolithic_tag_entry));
    for (int32_t i = 0; i < count; i++)
    {
        const tag_pack_item *item = &items[order[i]];
        monolithic_tag_entry entry;
        memset(&entry, 0, sizeof(entry));
        entry.group_tag = item->group_tag;
        entry.subgroup_tag = item->subgroup_tag;
        strncpy(entry.name, item->name, TAG_NAME_SIZE - 1);
        entry.user_data = item->user_data;
        entry.version = item->version;
        entry.size = item->size;
        // The offset is taken before position moves past this tag's padded size.
        entry.offset = position;
        if (item->size > 0) memcpy(buffer + position, item->data, (size_t)item->size);
        position += (uint32_t)(((int64_t)item->size + 3) & ~(int64_t)3);
        // Each entry is swapped on a local copy and then placed in slot i, so the directory's
        // order follows the sorted data.
        byte_swap_data("monolithic_tag_entry", &entry, sizeof(entry), 1, monolithic_tag_entry_bs);
        memcpy(buffer + sizeof(header) + (size_t)i * sizeof(entry), &entry, sizeof(entry));
    }
    free(order);
    // The checksum is computed only after all entries and data are in place, and it covers
    // everything after the header. The header itself is written last, so it is not part of the
    // checksum.
    header.checksum = tag_file_checksum_of(crc32_update(0, buffer + sizeof(header), (size_t)(total - (int64_t)sizeof(header))));
    byte_swap_data("monolithic_tag_file_header", &header, sizeof(header), 1, monolithic_tag_file_header_bs);
    memcpy(buffer, &header, sizeof(header));
    *size = (int32_t)total;
    return buffer;
}
