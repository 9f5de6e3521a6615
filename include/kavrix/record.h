/** @file
 * KAVRIX recordings: self-describing, timed recordings of scans in CSV, HDF5 or sigrok
 * session (.sr) files, written by one library for the tool, the panel and Python.
 *
 * A recording is opened with its description (what was measured, by which device, at
 * which rate, from which moment), then receives blocks of scans, each with the index of
 * its first scan since the start. A block that starts later than the previous one ended
 * leaves a gap: the scans in between are recorded as lost, never closed up, so the time
 * of scan k stays start_time_unix + k / scan_rate_hz in every format.
 *
 * Every function returns a Windows error code (kavrix_errors.h), 0 for success; the
 * text of this thread's most recent failure is kavrix_rec_last_message(). Besides the
 * codes each function names, any may return ERROR_NOT_ENOUGH_MEMORY (8). Pointers are
 * checked for null only. A handle may be used from several threads; calls on it are
 * serialised. A recording left open when the process exits is not finished: HDF5 files
 * are closed by libhdf5, CSV rows and .sr chunks not yet flushed are lost. */
#ifndef KAVRIX_RECORD_H
#define KAVRIX_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "kavrix_errors.h"

/// @cond INTERNAL
#ifdef _WIN32
#define KAVRIX_REC_API
#else
#define KAVRIX_REC_API __attribute__((visibility("default")))
#endif
#ifdef __cplusplus
extern "C" {
#endif
/// @endcond

/* Kinds of recording. */
#define KAVRIX_REC_ANALOG 0u  /**< analog input: one 16-bit count per channel and scan */
#define KAVRIX_REC_DIGITAL 1u /**< digital stream: one 16-bit word (16 lines) per channel and scan */

/* File formats. */
#define KAVRIX_REC_FORMAT_AUTO 0u   /**< from the path's extension: .csv, .h5/.hdf5, .sr */
#define KAVRIX_REC_FORMAT_CSV 1u    /**< comma-separated text */
#define KAVRIX_REC_FORMAT_HDF5 2u   /**< HDF5 */
#define KAVRIX_REC_FORMAT_SIGROK 3u /**< sigrok session (zip) */

/** Limits of a description. */
#define KAVRIX_REC_MAX_CHANNELS 1024u    /**< analog channels */
#define KAVRIX_REC_MAX_DIGITAL_WORDS 4u  /**< digital words per scan (64 lines) */

/** One channel of a recording. For an analog channel, volts = volts_offset +
 * volts_per_count * counts (the device's volts rule for the channel's range is linear);
 * a digital channel is a 16-bit word whose bit i is line 16 * channel + i. */
typedef struct kavrix_rec_channel {
  const char* name;       /**< null: "A<n>" (analog) or "W<n>" (digital word) */
  uint32_t range_code;    /**< the channel's range code, recorded as it is */
  double volts_per_count; /**< analog: volts per count (finite, nonzero) */
  double volts_offset;    /**< analog: volts at count 0 (finite) */
} kavrix_rec_channel;

/** What a recording describes. */
typedef struct kavrix_rec_desc {
  uint32_t kind;                      /**< KAVRIX_REC_ANALOG or KAVRIX_REC_DIGITAL */
  uint32_t channel_count;             /**< 1..KAVRIX_REC_MAX_CHANNELS (digital: words, 1..4) */
  const kavrix_rec_channel* channels; /**< channel_count entries; may be null for digital */
  double scan_rate_hz;                /**< the programmed scan rate (finite, > 0) */
  uint32_t product_id;                /**< the device's USB product ID */
  uint64_t serial_number;             /**< the device's serial number */
  const char* calibration;            /**< where the counts' calibration came from; null: "" */
  double start_time_unix;             /**< UTC time of scan 0, seconds since 1970-01-01 */
  double start_time_uncertainty_s;    /**< how far that time may be off (>= 0) */
} kavrix_rec_desc;

/** How a recording is written; a null pointer gives all defaults (zeros). */
typedef struct kavrix_rec_options {
  uint32_t format;            /**< KAVRIX_REC_FORMAT_*; AUTO: from the extension */
  uint32_t csv_volts;         /**< CSV of an analog recording: nonzero writes volts, 0 counts */
  uint32_t flush_interval_ms; /**< longest time data waits before a flush; 0: 500 ms */
} kavrix_rec_options;

/** An open recording (opaque). */
typedef struct kavrix_recording kavrix_recording;

/** Creates (or replaces) the file and writes the description.
 * @return 0; ERROR_INVALID_PARAMETER (87) for a null or bad argument or description;
 *   ERROR_NOT_SUPPORTED (50) for an extension that names no format;
 *   ERROR_FILE_NOT_FOUND (2) when the folder does not exist; ERROR_ACCESS_DENIED (5)
 *   when it may not be written; ERROR_ALREADY_EXISTS (183) when the parts folder of an
 *   earlier .sr recording of that path is still there; ERROR_GEN_FAILURE (31) for other
 *   write failures. *recording is null on failure. */
KAVRIX_REC_API uint32_t kavrix_rec_open(const char* path, const kavrix_rec_desc* desc,
                                        const kavrix_rec_options* options, kavrix_recording** recording);

/** Appends scans first_scan .. first_scan + scans - 1 (scans x channel_count counts, the
 * channels of a scan adjacent). A first_scan beyond the end of what was recorded records
 * the scans in between as lost.
 * @return 0; ERROR_INVALID_HANDLE (6); ERROR_INVALID_PARAMETER (87) for null counts with
 *   scans > 0, or a first_scan before the end of what was recorded (nothing is written);
 *   ERROR_GEN_FAILURE (31) when writing fails (the recording then refuses further data). */
KAVRIX_REC_API uint32_t kavrix_rec_append(kavrix_recording* recording, uint64_t first_scan,
                                          const uint16_t* counts, uint64_t scans);

/** Records scans first_missing_scan .. + count - 1 as lost (for losses known before the
 * next block arrives, or at the end of a stream). Adjacent losses are merged.
 * @return 0; 6; 87 when first_missing_scan lies before the end of what was recorded. */
KAVRIX_REC_API uint32_t kavrix_rec_note_lost(kavrix_recording* recording, uint64_t first_missing_scan,
                                             uint64_t count);

/** Writes everything received so far to the file (done by kavrix_rec_append() too,
 * whenever the flush interval has passed). @return 0; 6; 31. */
KAVRIX_REC_API uint32_t kavrix_rec_flush(kavrix_recording* recording);

/** Finishes and closes the file; the handle is gone afterwards, also on failure.
 * @return 0; 6; 31. */
KAVRIX_REC_API uint32_t kavrix_rec_close(kavrix_recording* recording);

/** The text of this thread's most recent failure (never null; "" before any). */
KAVRIX_REC_API const char* kavrix_rec_last_message(void);

#ifdef __cplusplus
}
#endif

#endif
