// The status codes: one list that makes both the named constants (VERR_<NAME>) and
// the message table. Rows are grouped by hundreds and kept in table order; the
// numbers and texts are part of the program's interface and never change.
//
//   XX(NAME, code, "message")
#pragma once

// clang-format off
#define VERR_CODE_LIST(XX) \
    /* General. */ \
    XX(SUCCESS, 0, "Success.") \
    XX(GENERAL_FAILURE, -1, "General failure - DON'T USE THIS!!!.") \
    XX(INVALID_PARAMETER, -2, "Invalid parameter.") \
    XX(INVALID_MAGIC, -3, "Invalid magic or cookie.") \
    XX(INVALID_HANDLE, -4, "Invalid handle.") \
    XX(LOCK_FAILED, -5, "Failed to lock the address range.") \
    XX(INVALID_POINTER, -6, "Invalid memory pointer.") \
    XX(IDT_FAILED, -7, "Failed to patch the IDT.") \
    XX(NO_MEMORY, -8, "Memory allocation failed.") \
    XX(ALREADY_LOADED, -9, "Already loaded.") \
    XX(PERMISSION_DENIED, -10, "Permission denied.") \
    XX(VERSION_MISMATCH, -11, "Version mismatch.") \
    XX(NOT_IMPLEMENTED, -12, "The request function is not implemented.") \
    XX(INVALID_FLAGS, -13, "Invalid flags was given.") \
    XX(ABORTED, -14, "The request was aborted.") \
    XX(NOT_EQUAL, -18, "Not equal.") \
    XX(NOT_SYMLINK, -19, "The specified path does not point at a symbolic link.") \
    XX(NO_TMP_MEMORY, -20, "Failed to allocate temporary memory.") \
    XX(INVALID_FMODE, -21, "Invalid file mode mask (RTFMODE).") \
    XX(WRONG_ORDER, -22, "Incorrect call order.") \
    XX(NO_TLS_FOR_SELF, -23, "There is no TLS (thread local storage) available for storing the current thread.") \
    XX(FAILED_TO_SET_SELF_TLS, -24, "Failed to set the TLS (thread local storage) entry which " \
       "points to our thread structure.") \
    XX(NO_CONT_MEMORY, -26, "Not able to allocate contiguous memory.") \
    XX(NO_PAGE_MEMORY, -27, "No memory available for page table or page directory.") \
    XX(ALREADY_INITIALIZED, -28, "Already initialized.") \
    XX(THREAD_IS_DEAD, -29, "The specified thread is dead.") \
    XX(THREAD_NOT_WAITABLE, -30, "The specified thread is not waitable.") \
    XX(PAGE_TABLE_NOT_PRESENT, -31, "Pagetable not present.") \
    XX(INVALID_CONTEXT, -32, "Invalid context. Typically an API was used by the wrong thread.") \
    XX(TIMER_BUSY, -33, "The per process timer is busy.") \
    XX(ADDRESS_CONFLICT, -34, "Address conflict.") \
    XX(UNRESOLVED_ERROR, -35, "Unresolved (unknown) host platform error.") \
    XX(INVALID_FUNCTION, -36, "Invalid function.") \
    XX(NOT_SUPPORTED, -37, "Not supported.") \
    XX(ACCESS_DENIED, -38, "Access denied.") \
    XX(INTERRUPTED, -39, "Call interrupted.") \
    XX(TIMEOUT, -40, "Timeout.") \
    XX(BUFFER_OVERFLOW, -41, "Buffer too small to save result.") \
    XX(TOO_MUCH_DATA, -42, "Data size overflow.") \
    XX(MAX_THREADS_REACHED, -43, "Max threads number reached.") \
    XX(MAX_PROCS_REACHED, -44, "Max process number reached.") \
    XX(SIGNAL_REFUSED, -45, "The recipient process has refused the signal.") \
    XX(SIGNAL_PENDING, -46, "A signal is already pending.") \
    XX(SIGNAL_INVALID, -47, "The signal being posted is not correct.") \
    XX(STATE_CHANGED, -48, "The state changed. This is a generic error message and needs a context to make sense.") \
    XX(INVALID_UUID_FORMAT, -49, "Error while parsing UUID string.") \
    XX(PROCESS_NOT_FOUND, -50, "The specified process was not found.") \
    XX(PROCESS_RUNNING, -51, "The process specified to a non-block wait had not exited.") \
    XX(TRY_AGAIN, -52, "Retry the operation.") \
    XX(PARSE_ERROR, -53, "Generic parse error.") \
    XX(OUT_OF_RANGE, -54, "Value out of range.") \
    XX(NUMBER_TOO_BIG, -55, "A numeric conversion encountered a value which was too big for the target.") \
    XX(NO_DIGITS, -56, "The number begin converted (string) contained no digits.") \
    XX(NEGATIVE_UNSIGNED, -57, "Encountered a '-' during conversion to an unsigned value.") \
    XX(NO_TRANSLATION, -58, "Error while characters translation (unicode and so).") \
    XX(CODE_POINT_ENDIAN_INDICATOR, -59, "Encountered unicode code point which is reserved for use as " \
       "endian indicator (0xffff or 0xfffe).") \
    XX(CODE_POINT_SURROGATE, -60, "Encountered unicode code point in the surrogate range (0xd800 to 0xdfff).") \
    XX(INVALID_UTF8_ENCODING, -61, "A string claiming to be UTF-8 is incorrectly encoded.") \
    XX(INVALID_UTF16_ENCODING, -62, "A string claiming to be in UTF-16 is incorrectly encoded.") \
    XX(CANT_RECODE_AS_UTF16, -63, "Encountered a unicode code point which cannot be represented as UTF-16.") \
    XX(NO_STR_MEMORY, -64, "Got an out of memory condition trying to allocate a string.") \
    XX(NO_UTF16_MEMORY, -65, "Got an out of memory condition trying to allocate a UTF-16 (/UCS-2) string.") \
    XX(NO_CODE_POINT_MEMORY, -66, "Get an out of memory condition trying to allocate a code point array.") \
    XX(MEMORY_BUSY, -67, "Can't free the memory because it's used in mapping.") \
    XX(TIMER_ACTIVE, -68, "The timer can't be started because it's already active.") \
    XX(TIMER_SUSPENDED, -69, "The timer can't be stopped because it's already suspended.") \
    XX(CANCELLED, -70, "The operation was cancelled by the user (copy) or another thread (local ipc).") \
    XX(MEMOBJ_INIT_FAILED, -71, "Failed to initialize a memory object. Exactly what this means is OS specific.") \
    XX(NO_LOW_MEMORY, -72, "Out of memory condition when allocating memory with low physical backing.") \
    XX(NO_PHYS_MEMORY, -73, "Out of memory condition when allocating physical memory (without mapping).") \
    XX(ADDRESS_TOO_BIG, -74, "The address (virtual or physical) is too big.") \
    XX(MAP_FAILED, -75, "Failed to map a memory object.") \
    XX(TRAILING_CHARS, -76, "Trailing characters.") \
    XX(TRAILING_SPACES, -77, "Trailing spaces.") \
    XX(NOT_FOUND, -78, "Generic not found error.") \
    XX(INVALID_STATE, -79, "Generic invalid state error.") \
    XX(OUT_OF_RESOURCES, -80, "Generic out of resources error.") \
    XX(NO_MORE_HANDLES, -81, "No more handles available, too many open handles.") \
    XX(PREEMPT_DISABLED, -82, "Preemption is disabled. The requested operation can only be " \
       "performed when preemption is enabled.") \
    XX(END_OF_STRING, -83, "End of string.") \
    XX(PAGE_COUNT_OUT_OF_RANGE, -84, "A page count is out of range.") \
    XX(OBJECT_DESTROYED, -85, "Generic object destroyed status.") \
    XX(DANGLING_OBJECTS, -86, "Generic dangling objects status.") \
    XX(INVALID_BASE64_ENCODING, -87, "Invalid Base64 encoding.") \
    XX(CALLBACK_RETURN, -88, "Return instigated by a callback or similar.") \
    XX(AUTHENTICATION_FAILURE, -89, "Authentication failure.") \
    XX(NOT_POWER_OF_TWO, -90, "Not a power of two.") \
    XX(IGNORED, -91, "Status code, typically given as a parameter, that isn't supposed to be used.") \
    XX(CONCURRENT_ACCESS, -92, "Concurrent access to the object is not allowed.") \
    XX(CALLER_NO_REFERENCE, -93, "The caller does not have a reference to the object. This " \
       "status is used when two threads is caught sharing the same object reference.") \
    XX(NO_CHANGE, -95, "Generic no change error.") \
    XX(NO_EXEC_MEMORY, -96, "Out of memory condition when allocating executable memory.") \
    XX(UNSUPPORTED_ALIGNMENT, -97, "The alignment is not supported.") \
    XX(DUPLICATE, -98, "Duplicate something.") \
    XX(MISSING, -99, "Something is missing.") \
    /* File input and output. */ \
    XX(FILE_IO_ERROR, -100, "Unresolved (unknown) file i/o error.") \
    XX(OPEN_FAILED, -101, "File/Device open failed.") \
    XX(FILE_NOT_FOUND, -102, "File not found.") \
    XX(PATH_NOT_FOUND, -103, "Path not found.") \
    XX(INVALID_NAME, -104, "Invalid (malformed) file/path name.") \
    XX(ALREADY_EXISTS, -105, "The object in question already exists.") \
    XX(TOO_MANY_OPEN_FILES, -106, "Too many open files.") \
    XX(SEEK, -107, "Seek error.") \
    XX(NEGATIVE_SEEK, -108, "Seek below file start.") \
    XX(SEEK_ON_DEVICE, -109, "Trying to seek on device.") \
    XX(EOF, -110, "Reached the end of the file.") \
    XX(READ_ERROR, -111, "Generic file read error.") \
    XX(WRITE_ERROR, -112, "Generic file write error.") \
    XX(WRITE_PROTECT, -113, "Write protect error.") \
    XX(SHARING_VIOLATION, -114, "Sharing violation, file is being used by another process.") \
    XX(FILE_LOCK_FAILED, -115, "Unable to lock a region of a file.") \
    XX(FILE_LOCK_VIOLATION, -116, "File access error, another process has locked a portion of the file.") \
    XX(CANT_CREATE, -117, "File or directory can't be created.") \
    XX(CANT_DELETE_DIRECTORY, -118, "Directory can't be deleted.") \
    XX(NOT_SAME_DEVICE, -119, "Can't move file to another disk.") \
    XX(FILENAME_TOO_LONG, -120, "The filename or extension is too long.") \
    XX(MEDIA_NOT_PRESENT, -121, "Media not present in drive.") \
    XX(MEDIA_NOT_RECOGNIZED, -122, "The type of media was not recognized. Not formatted?.") \
    XX(FILE_NOT_LOCKED, -123, "Can't unlock - region was not locked.") \
    XX(FILE_LOCK_LOST, -124, "Unrecoverable error: lock was lost.") \
    XX(DIR_NOT_EMPTY, -125, "Can't delete directory with files.") \
    XX(NOT_A_DIRECTORY, -126, "A directory operation was attempted on a non-directory object.") \
    XX(IS_A_DIRECTORY, -127, "A non-directory operation was attempted on a directory object.") \
    XX(FILE_TOO_BIG, -128, "Tried to grow a file beyond the limit imposed by the process or the filesystem.") \
    XX(AIO_NO_REQUEST, -129, "No pending request the aio context has to wait for completion.") \
    XX(AIO_IN_PROGRESS, -130, "The request could not be canceled or prepared for another " \
       "transfer because it is still in progress.") \
    XX(AIO_COMPLETED, -131, "The request could not be canceled because it already completed.") \
    XX(AIO_BUSY, -132, "The I/O context couldn't be destroyed because there are still pending requests.") \
    XX(AIO_LIMIT_EXCEEDED, -133, "The requests couldn't be submitted because that would " \
       "exceed the capacity of the context.") \
    XX(AIO_CANCELED, -134, "The request was canceled.") \
    XX(AIO_NOT_SUBMITTED, -135, "The request wasn't submitted so it can't be canceled.") \
    XX(AIO_NOT_PREPARED, -136, "A request was not prepared and thus could not be submitted.") \
    XX(AIO_INSUFFICIENT_RESOURCES, -137, "Not all requests could be submitted due to resource shortage.") \
    XX(RESOURCE_BUSY, -138, "Device or resource is busy.") \
    XX(NOT_A_FILE, -139, "A file operation was attempted on a non-file object.") \
    XX(IS_A_FILE, -140, "A non-file operation was attempted on a file object.") \
    XX(UNEXPECTED_FS_OBJ_TYPE, -141, "Unexpected filesystem object type.") \
    XX(PATH_DOES_NOT_START_WITH_ROOT, -142, "A path does not start with a root specification.") \
    XX(PATH_IS_RELATIVE, -143, "A path is relative, expected an absolute path.") \
    XX(PATH_IS_NOT_RELATIVE, -144, "A path is not relative (start with root), expected an relative path.") \
    XX(PATH_ZERO_LENGTH, -145, "Zero length path.") \
    XX(AIO_INSUFFICIENT_EVENTS, -146, "There are not enough events available on the host to create " \
       "the I/O context. This exact meaning is host platform dependent.") \
    XX(FILE_INVALID_HEAD, -147, "Invalid file head data.") \
    XX(FILE_INVALID_BODY, -148, "Invalid file baby data.") \
    XX(FILE_READ_ONLY, -149, "The specified file is read only.") \
    XX(DISK_IO_ERROR, -150, "Unresolved (unknown) disk i/o error.") \
    XX(INVALID_DRIVE, -151, "Invalid drive number.") \
    XX(DISK_FULL, -152, "Disk is full.") \
    XX(DISK_CHANGE, -153, "Disk was changed.") \
    XX(DRIVE_LOCKED, -154, "Drive is locked.") \
    XX(DISK_INVALID_FORMAT, -155, "The specified disk or diskette cannot be accessed.") \
    XX(TOO_MANY_SYMLINKS, -156, "Too many symbolic links.") \
    XX(SYMLINK_SET_TIME_UNSUPPORTED, -157, "The OS does not support setting the time stamps on a symbolic link.") \
    XX(SYMLINK_CHANGE_OWNER_UNSUPPORTED, -158, "The OS does not support changing the owner of a symbolic link.") \
    XX(SYMLINK_NOT_ALLOWED, -159, "Symbolic link not allowed.") \
    /* Search, internal and device input and output (and the informational 203). */ \
    XX(SEARCH_ERROR, -200, "Unresolved (unknown) search error.") \
    XX(NO_MORE_FILES, -201, "No more files found.") \
    XX(NO_MORE_SEARCH_HANDLES, -202, "No more search handles available.") \
    XX(DIR_EXTRA_UNAVAILABLE, 203, "RTDirReadEx() failed to retrieve the extra data which was requested.") \
    XX(INTERNAL_ERROR, -225, "Internal error - this should never happen.") \
    XX(INTERNAL_ERROR_2, -226, "Internal error no. 2.") \
    XX(INTERNAL_ERROR_3, -227, "Internal error no. 3.") \
    XX(INTERNAL_ERROR_4, -228, "Internal error no. 4.") \
    XX(INTERNAL_ERROR_5, -229, "Internal error no. 5.") \
    XX(UNEXPECTED_STATUS, -230, "Internal error: Unexpected status code.") \
    XX(UNEXPECTED_STATUS_2, -231, "Internal error: Unexpected status code.") \
    XX(UNEXPECTED_STATUS_3, -232, "Internal error: Unexpected status code.") \
    XX(UNINITIALIZED_STATUS, -233, "Internal error: Uninitialized status code. @remarks This is " \
       "used by value elsewhere.") \
    XX(UNREACHABLE_CASE, -234, "Internal error: Supposedly unreachable default case in a switch.") \
    XX(DEV_IO_ERROR, -250, "Device i/o error.") \
    XX(IO_BAD_UNIT, -251, "Device i/o: Bad unit.") \
    XX(IO_NOT_READY, -252, "Device i/o: Not ready.") \
    XX(IO_BAD_COMMAND, -253, "Device i/o: Bad command.") \
    XX(IO_CRC, -254, "Device i/o: CRC error.") \
    XX(IO_BAD_LENGTH, -255, "Device i/o: Bad length.") \
    XX(IO_SECTOR_NOT_FOUND, -256, "Device i/o: Sector not found.") \
    XX(IO_GEN_FAILURE, -257, "Device i/o: General failure.") \
    XX(NO_SUCH_DEVICE, -258, "Device i/o: No such device or address.") \
    /* Pipes. */ \
    XX(PIPE_IO_ERROR, -300, "Unresolved (unknown) pipe i/o error.") \
    XX(BROKEN_PIPE, -301, "Broken pipe.") \
    XX(BAD_PIPE, -302, "Bad pipe.") \
    XX(PIPE_BUSY, -303, "Pipe is busy.") \
    XX(NO_DATA, -304, "No data in pipe.") \
    XX(PIPE_NOT_CONNECTED, -305, "Pipe is not connected.") \
    XX(MORE_DATA, -306, "More data available in pipe.") \
    XX(PIPE_NOT_READ, -307, "Expected read pipe, got a write pipe instead.") \
    XX(PIPE_NOT_WRITE, -308, "Expected write pipe, got a read pipe instead.") \
    /* Semaphores and locks. */ \
    XX(SEM_ERROR, -350, "Unresolved (unknown) semaphore error.") \
    XX(TOO_MANY_SEMAPHORES, -351, "Too many semaphores.") \
    XX(EXCL_SEM_ALREADY_OWNED, -352, "Exclusive semaphore is owned by another process.") \
    XX(SEM_IS_SET, -353, "The semaphore is set and cannot be closed.") \
    XX(TOO_MANY_SEM_REQUESTS, -354, "The semaphore cannot be set again.") \
    XX(NOT_OWNER, -355, "Attempt to release mutex not owned by caller.") \
    XX(TOO_MANY_OPENS, -356, "The semaphore has been opened too many times.") \
    XX(TOO_MANY_POSTS, -357, "The maximum posts for the event semaphore has been reached.") \
    XX(ALREADY_POSTED, -358, "The event semaphore has already been posted.") \
    XX(ALREADY_RESET, -359, "The event semaphore has already been reset.") \
    XX(SEM_BUSY, -360, "The semaphore is in use.") \
    XX(SEM_OWNER_DIED, -361, "The previous ownership of this semaphore has ended.") \
    XX(SEM_NOT_FOUND, -362, "Failed to open semaphore by name - not found.") \
    XX(SEM_DESTROYED, -363, "Semaphore destroyed while waiting.") \
    XX(SEM_NESTED, -364, "Nested ownership requests are not permitted for this semaphore type.") \
    XX(DEADLOCK, -365, "Deadlock detected.") \
    XX(SEM_OUT_OF_TURN, -366, "Ping-Pong listen or speak out of turn error.") \
    XX(SEM_BAD_CONTEXT, -367, "Tried to take a semaphore in a bad context.") \
    XX(LOCK_WRONG_ORDER, -368, "Wrong locking order detected.") \
    XX(LOCK_WRONG_RELEASE_ORDER, -369, "Wrong release order detected.") \
    XX(LOCK_NESTED, -370, "Attempt to recursively enter a non-recursive lock.") \
    XX(LOCK_CHECK_INVALID_PARAMETER, -371, "Invalid parameters passed to the lock validator.") \
    XX(LOCK_CHECK_DEADLOCK, -372, "The lock validator detected a deadlock.") \
    XX(LOCK_CHECK_EXISTING_DEADLOCK, -373, "The lock validator detected an existing deadlock. The " \
       "deadlock was not caused by the current operation, but existed already.") \
    XX(LOCK_NOT_OWNER, -374, "Not the lock owner according our records.") \
    XX(LOCK_ILLEGAL_UPGRADE, -375, "An illegal lock upgrade was attempted.") \
    XX(SEM_NOT_SIGNALLER, -376, "The thread is not a valid signaller of the event.") \
    XX(LOCK_CHECK_INTERNAL_ERROR, -377, "Internal error in the lock validator or related components.") \
    /* Network. */ \
    XX(NET_IO_ERROR, -400, "Unresolved (unknown) network error.") \
    XX(NET_OUT_OF_RESOURCES, -401, "The network is busy or is out of resources.") \
    XX(NET_HOST_NOT_FOUND, -402, "Net host name not found.") \
    XX(NET_PATH_NOT_FOUND, -403, "Network path not found.") \
    XX(NET_PRINT_ERROR, -404, "General network printing error.") \
    XX(NET_NO_NETWORK, -405, "The machine is not on the network.") \
    XX(NET_NOT_UNIQUE_NAME, -406, "Name is not unique on the network.") \
    XX(NET_IN_PROGRESS, -436, "Operation in progress.") \
    XX(NET_ALREADY_IN_PROGRESS, -437, "Operation already in progress.") \
    XX(NET_NOT_SOCKET, -438, "Attempted socket operation with a non-socket handle. (This " \
       "includes closed handles.).") \
    XX(NET_DEST_ADDRESS_REQUIRED, -439, "Destination address required.") \
    XX(NET_MSG_SIZE, -440, "Message too long.") \
    XX(NET_PROTOCOL_TYPE, -441, "Protocol wrong type for socket.") \
    XX(NET_PROTOCOL_NOT_AVAILABLE, -442, "Protocol not available.") \
    XX(NET_PROTOCOL_NOT_SUPPORTED, -443, "Protocol not supported.") \
    XX(NET_SOCKET_TYPE_NOT_SUPPORTED, -444, "Socket type not supported.") \
    XX(NET_OPERATION_NOT_SUPPORTED, -445, "Operation not supported.") \
    XX(NET_PROTOCOL_FAMILY_NOT_SUPPORTED, -446, "Protocol family not supported.") \
    XX(NET_ADDRESS_FAMILY_NOT_SUPPORTED, -447, "Address family not supported by protocol family.") \
    XX(NET_ADDRESS_IN_USE, -448, "Address already in use.") \
    XX(NET_ADDRESS_NOT_AVAILABLE, -449, "Can't assign requested address.") \
    XX(NET_DOWN, -450, "Network is down.") \
    XX(NET_UNREACHABLE, -451, "Network is unreachable.") \
    XX(NET_CONNECTION_RESET, -452, "Network dropped connection on reset.") \
    XX(NET_CONNECTION_ABORTED, -453, "Software caused connection abort.") \
    XX(NET_CONNECTION_RESET_BY_PEER, -454, "Connection reset by peer.") \
    XX(NET_NO_BUFFER_SPACE, -455, "No buffer space available.") \
    XX(NET_ALREADY_CONNECTED, -456, "Socket is already connected.") \
    XX(NET_NOT_CONNECTED, -457, "Socket is not connected.") \
    XX(NET_SHUTDOWN, -458, "Can't send after socket shutdown.") \
    XX(NET_TOO_MANY_REFERENCES, -459, "Too many references: can't splice.") \
    XX(NET_TOO_MANY_REFERENCES_2, -460, "Too many references: can't splice.") \
    XX(NET_CONNECTION_REFUSED, -461, "Connection refused.") \
    XX(NET_HOST_DOWN, -464, "Host is down.") \
    XX(NET_HOST_UNREACHABLE, -465, "No route to host.") \
    XX(NET_PROTOCOL_ERROR, -466, "Protocol error.") \
    XX(NET_INCOMPLETE_TX_PACKET, -467, "Incomplete packet was submitted by guest.") \
    /* Executables. */ \
    XX(INVALID_EXE_SIGNATURE, -600, "Invalid executable signature.") \
    XX(BAD_EXE_FORMAT, -608, "Bad executable.") \
    XX(SYMBOL_NOT_FOUND, -609, "Symbol (export) not found.") \
    XX(MODULE_NOT_FOUND, -610, "Module not found.") \
    XX(CODE_SIGNING_ERROR, -619, "Code signing error.") \
    /* Privileges. */ \
    XX(INSUFFICIENT_PRIVILEGES, -901, "This indicates that the process does not have sufficient " \
       "privileges to perform the operation.") \
    XX(ACCOUNT_RESTRICTED, -902, "An account is restricted in a certain way.") \

// clang-format on

enum verr_code {
// Keeps the name and code of a row and drops the message: the TIMEOUT row becomes VERR_TIMEOUT =
// (-40). Because name is used only next to ##, it is pasted as written and not expanded first. The
// EOF row depends on this: it still gives VERR_EOF when stdio.h, which defines EOF as a macro, was
// included earlier.
#define VERR_XX_ENUM(name, code, msg) VERR_##name = (code),
    // Every constant gets an explicit value, so gaps such as the one from -14 to -18 are harmless
    // and moving a row does not renumber the others. The enum is unscoped, so its constants
    // convert to the int that the functions in verr.h take and return. A row added to the list
    // also lands in verr_msg_table, whose size verr.h fixes at VERR_MSG_COUNT + 1; raise that
    // count with the list, or the surplus row fails to compile. A new code also needs its own case
    // in verr_2_posix, or it is logged and translated to EPERM.
    VERR_CODE_LIST(VERR_XX_ENUM)
#undef VERR_XX_ENUM
};
