// Finds the name in a folder that differs from a given one only in ASCII
// case without reading the folder each time: an index per folder, by the
// folder's identity, read once and then kept current by the kernel's
// notice of every name made, removed or renamed in it, by this process or
// any other. Where notices cannot be had, the folder is read every time.
#include "layer.h"
#include "standins.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct IndexedName {
    IndexedName *next;
    uint32_t hash;
    char *name;  // stored right after the record
};

struct FolderIndex {
    FolderIndex *next;
    int watch;
    dev_t device;
    ino_t inode;
    IndexedName **buckets;
    size_t bucketCount;  // a power of two
    size_t nameCount;
};

const uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
// Each index holds a watch, which the whole user shares a budget of.
const size_t kMostIndexes = 64;

int notices = -1;
bool noticesTried;
FolderIndex *indexes;  // most recently used first
size_t indexCount;

char LowerAscii(char unit)
{
    return unit >= 'A' && unit <= 'Z' ? static_cast<char>(unit - 'A' + 'a') : unit;
}

uint32_t HashIgnoringCase(const char *name)
{
    uint32_t hash = 2166136261u;
    for (; *name; ++name)
        hash = (hash ^ static_cast<unsigned char>(LowerAscii(*name))) * 16777619u;
    return hash;
}

bool SameIgnoringCase(const char *one, const char *other)
{
    for (; *one && LowerAscii(*one) == LowerAscii(*other); ++one, ++other) {
    }
    return *one == *other;
}

IndexedName *FindInIndex(const FolderIndex &index, const char *name)
{
    uint32_t hash = HashIgnoringCase(name);
    IndexedName *entry = index.buckets[hash & (index.bucketCount - 1)];
    while (entry && (entry->hash != hash || !SameIgnoringCase(entry->name, name)))
        entry = entry->next;
    return entry;
}

bool Rehash(FolderIndex *index, size_t bucketCount)
{
    IndexedName **buckets = static_cast<IndexedName **>(calloc(bucketCount, sizeof *buckets));
    if (!buckets)
        return false;
    for (size_t i = 0; i < index->bucketCount; ++i) {
        while (IndexedName *entry = index->buckets[i]) {
            index->buckets[i] = entry->next;
            IndexedName **bucket = &buckets[entry->hash & (bucketCount - 1)];
            entry->next = *bucket;
            *bucket = entry;
        }
    }
    free(index->buckets);
    index->buckets = buckets;
    index->bucketCount = bucketCount;
    return true;
}

// Adding a name twice keeps one: a notice may repeat what the reading saw.
bool AddName(FolderIndex *index, const char *name)
{
    uint32_t hash = HashIgnoringCase(name);
    IndexedName **bucket = &index->buckets[hash & (index->bucketCount - 1)];
    for (IndexedName *entry = *bucket; entry; entry = entry->next) {
        if (strcmp(entry->name, name) == 0)
            return true;
    }
    size_t length = strlen(name);
    IndexedName *entry = static_cast<IndexedName *>(malloc(sizeof *entry + length + 1));
    if (!entry)
        return false;
    entry->hash = hash;
    entry->name = reinterpret_cast<char *>(entry + 1);
    memcpy(entry->name, name, length + 1);
    entry->next = *bucket;
    *bucket = entry;
    ++index->nameCount;
    return index->nameCount <= index->bucketCount || Rehash(index, index->bucketCount * 2);
}

void RemoveName(FolderIndex *index, const char *name)
{
    IndexedName **link = &index->buckets[HashIgnoringCase(name) & (index->bucketCount - 1)];
    while (*link && strcmp((*link)->name, name) != 0)
        link = &(*link)->next;
    if (IndexedName *gone = *link) {
        *link = gone->next;
        free(gone);
        --index->nameCount;
    }
}

void FreeIndex(FolderIndex *index)
{
    for (size_t i = 0; i < index->bucketCount; ++i) {
        while (IndexedName *entry = index->buckets[i]) {
            index->buckets[i] = entry->next;
            free(entry);
        }
    }
    free(index->buckets);
    free(index);
}

// Unlinks the index; its watch goes too unless the kernel already ended it.
void DropIndex(FolderIndex **link, bool watchEnded)
{
    FolderIndex *index = *link;
    *link = index->next;
    --indexCount;
    if (!watchEnded)
        inotify_rm_watch(notices, index->watch);
    FreeIndex(index);
}

void DropAllIndexes(bool watchesEnded)
{
    while (indexes)
        DropIndex(&indexes, watchesEnded);
}

FolderIndex **FindWatched(int watch)
{
    FolderIndex **link = &indexes;
    while (*link && (*link)->watch != watch)
        link = &(*link)->next;
    return link;
}

void TakeNotice(const struct inotify_event &notice)
{
    if (notice.mask & IN_Q_OVERFLOW) {
        DropAllIndexes(false);
        return;
    }
    FolderIndex **link = FindWatched(notice.wd);
    if (!*link)
        return;
    if (notice.mask & IN_IGNORED) {
        DropIndex(link, true);
        return;
    }
    if (notice.len == 0)
        return;
    if (notice.mask & (IN_DELETE | IN_MOVED_FROM))
        RemoveName(*link, notice.name);
    else if ((notice.mask & (IN_CREATE | IN_MOVED_TO)) && !AddName(*link, notice.name))
        DropIndex(link, false);
}

// Brings every index up to date with what happened since the last look.
void TakeNotices()
{
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t got = read(notices, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (ssize_t at = 0; at < got;) {
            const struct inotify_event *notice = reinterpret_cast<const struct inotify_event *>(buffer + at);
            TakeNotice(*notice);
            at += static_cast<ssize_t>(sizeof *notice + notice->len);
        }
    }
}

// A child of fork shares the parent's notices: it takes none of them and
// starts over with its own.
void ForgetInChild()
{
    if (notices >= 0)
        close(notices);
    notices = -1;
    noticesTried = false;
    while (FolderIndex *index = indexes) {
        indexes = index->next;
        FreeIndex(index);
    }
    indexCount = 0;
}

bool StartNotices()
{
    static bool childForgets = pthread_atfork(nullptr, nullptr, ForgetInChild) == 0;
    if (!noticesTried && childForgets) {
        noticesTried = true;
        notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    return notices >= 0;
}

bool ReadNames(FolderIndex *index, DIR *folder)
{
    while (struct dirent *entry = readdir(folder)) {
        bool dots = strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0;
        if (!dots && !AddName(index, entry->d_name))
            return false;
    }
    return true;
}

FolderIndex *NewIndex(const struct stat &folder)
{
    FolderIndex *index = static_cast<FolderIndex *>(calloc(1, sizeof *index));
    if (!index)
        return nullptr;
    index->device = folder.st_dev;
    index->inode = folder.st_ino;
    index->bucketCount = 16;
    index->buckets = static_cast<IndexedName **>(calloc(index->bucketCount, sizeof *index->buckets));
    if (!index->buckets) {
        free(index);
        return nullptr;
    }
    return index;
}

// Watches the folder it opened, through its descriptor, so the watch and
// the reading are of the same folder whatever is renamed meanwhile; names
// changed while it reads arrive as notices after it.
FolderIndex *WatchAndRead(DIR *folder)
{
    struct stat status;
    FolderIndex *index = fstat(dirfd(folder), &status) == 0 ? NewIndex(status) : nullptr;
    if (!index)
        return nullptr;
    char opened[40];
    snprintf(opened, sizeof opened, "/proc/self/fd/%d", dirfd(folder));
    index->watch = inotify_add_watch(notices, opened, kChanges);
    // A watch another index holds is never this one's to end.
    if (index->watch >= 0 && *FindWatched(index->watch))
        index->watch = -1;
    if (index->watch >= 0 && !ReadNames(index, folder)) {
        inotify_rm_watch(notices, index->watch);
        index->watch = -1;
    }
    if (index->watch < 0) {
        FreeIndex(index);
        return nullptr;
    }
    return index;
}

// Keeps the index first, ending the least recently used one past the bound.
void KeepFirst(FolderIndex *index)
{
    if (indexCount == kMostIndexes) {
        FolderIndex **last = &indexes;
        while ((*last)->next)
            last = &(*last)->next;
        DropIndex(last, false);
    }
    index->next = indexes;
    indexes = index;
    ++indexCount;
}

FolderIndex *MakeIndex(const char *path)
{
    int descriptor = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *folder = descriptor >= 0 ? fdopendir(descriptor) : nullptr;
    if (!folder) {
        if (descriptor >= 0)
            close(descriptor);
        return nullptr;
    }
    FolderIndex *index = WatchAndRead(folder);
    closedir(folder);
    if (index)
        KeepFirst(index);
    return index;
}

FolderIndex *IndexOf(const char *path, const struct stat &folder)
{
    if (!StartNotices())
        return nullptr;
    TakeNotices();
    for (FolderIndex **link = &indexes; *link; link = &(*link)->next) {
        FolderIndex *index = *link;
        if (index->device == folder.st_dev && index->inode == folder.st_ino) {
            *link = index->next;
            --indexCount;
            KeepFirst(index);
            return index;
        }
    }
    return MakeIndex(path);
}

bool ReadForCaseVariant(const char *path, char *name)
{
    DIR *folder = opendir(path);
    if (!folder)
        return false;
    bool found = false;
    while (struct dirent *entry = readdir(folder)) {
        if (SameIgnoringCase(entry->d_name, name)) {
            memcpy(name, entry->d_name, strlen(name));
            found = true;
            break;
        }
    }
    closedir(folder);
    return found;
}

}  // namespace

bool FindCaseVariant(const char *path, const struct stat &folder, char *name)
{
    FolderIndex *index = IndexOf(path, folder);
    if (!index)
        return ReadForCaseVariant(path, name);
    const IndexedName *found = FindInIndex(*index, name);
    if (found)
        memcpy(name, found->name, strlen(name));
    return found != nullptr;
}

void ForgetFolderIndexes()
{
    if (notices >= 0)
        DropAllIndexes(false);
}
