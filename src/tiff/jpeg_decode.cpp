#include "tiff/jpeg_decode.h"

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

namespace dibio {

// Everything the JPEG library's callbacks reach, in one block that does not
// move while the decompressor lives.
struct JpegState {
    jpeg_decompress_struct decompressor;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    jmp_buf failure;
    char message[JMSG_LENGTH_MAX];
    char first_warning[JMSG_LENGTH_MAX];
    int error_code;  // the library's code for the fatal error, or 0
    int warnings;
    bool ended_early;  // the library met the end of the data before the image's
    uint32_t rows_done;
};

namespace {

// The library reports a fatal error here; control returns to DecodeJpegStrip's
// setjmp. Nothing with a destructor lives between the two.
[[noreturn]] void FailFromLibrary(j_common_ptr common) {
    JpegState* state = static_cast<JpegState*>(common->client_data);
    state->error_code = common->err->msg_code;
    (*common->err->format_message)(common, state->message);
    std::longjmp(state->failure, 1);
}

// A warning is damage the library passed over. A stream that is damaged at
// every turn is given up on, so that it costs no more than a sound one.
void CountWarning(j_common_ptr common, int level) {
    if (level >= 0) return;  // trace messages
    JpegState* state = static_cast<JpegState*>(common->client_data);
    if (common->err->msg_code == JWRN_JPEG_EOF) state->ended_early = true;
    if (state->warnings++ == 0) (*common->err->format_message)(common, state->first_warning);
    if (state->warnings > kMaxJpegWarnings) {
        std::snprintf(state->message, sizeof state->message, "more than %d damaged places", kMaxJpegWarnings);
        std::longjmp(state->failure, 1);
    }
}

void LimitScans(j_common_ptr common) {
    auto* decompressor = reinterpret_cast<j_decompress_ptr>(common);
    JpegState* state = static_cast<JpegState*>(common->client_data);
    if (decompressor->input_scan_number > kMaxJpegScans) {
        std::snprintf(state->message, sizeof state->message, "more than %d scans", kMaxJpegScans);
        std::longjmp(state->failure, 1);
    }
}

JpegState* MakeState(Status& status) {
    JpegState* volatile state = static_cast<JpegState*>(std::calloc(1, sizeof(JpegState)));
    if (!state) {
        Fail(status, DIBIO_NO_MEMORY, "no memory for a JPEG decompressor");
        return nullptr;
    }
    state->decompressor.err = jpeg_std_error(&state->errors);
    state->errors.error_exit = FailFromLibrary;
    state->errors.emit_message = CountWarning;
    state->decompressor.client_data = state;
    if (setjmp(state->failure)) {
        Fail(status, DIBIO_NO_MEMORY, "the JPEG decompressor cannot be made: %s", state->message);
        std::free(state);
        return nullptr;
    }
    jpeg_create_decompress(&state->decompressor);
    state->progress.progress_monitor = LimitScans;
    state->decompressor.progress = &state->progress;
    return state;
}

int ComponentsOf(JpegColour colour) { return colour == JpegColour::kGrey ? 1 : 3; }

// After the header: is this the stream the strip should hold?
bool CheckHeader(const jpeg_decompress_struct& d, const JpegStrip& strip, Status& status) {
    if (d.num_components != ComponentsOf(strip.colour)) {
        return Fail(status, DIBIO_BAD_VALUE, "a JPEG strip has %d components where its photometric has %d",
                    d.num_components, ComponentsOf(strip.colour));
    }
    if (d.image_width != strip.width || d.image_height > strip.rows_allowed) {
        return Fail(status, DIBIO_BAD_VALUE, "a JPEG strip is coded at %u x %u, its strip is %u x %u",
                    d.image_width, d.image_height, strip.width, strip.rows_allowed);
    }
    return true;
}

void ChooseColours(jpeg_decompress_struct& d, const JpegStrip& strip) {
    switch (strip.colour) {
        case JpegColour::kGrey:
            d.jpeg_color_space = JCS_GRAYSCALE;
            d.out_color_space = JCS_GRAYSCALE;
            break;
        case JpegColour::kYCbCr:
            d.jpeg_color_space = JCS_YCbCr;
            d.out_color_space = strip.blue_first ? JCS_EXT_BGR : JCS_RGB;
            break;
        case JpegColour::kRgb:
            d.jpeg_color_space = JCS_RGB;
            d.out_color_space = strip.blue_first ? JCS_EXT_BGR : JCS_RGB;
            break;
    }
}

void ZeroRows(const JpegStrip& strip, uint32_t from) {
    const uint64_t row_bytes = uint64_t{strip.width} * ComponentsOf(strip.colour);
    for (uint32_t row = from; row < strip.rows; ++row) {
        std::memset(strip.first_row + int64_t{row} * strip.row_step, 0, row_bytes);
    }
}

// The whole decode between one setjmp and its longjmps: plain data only.
bool DecodeStream(JpegState& state, const JpegStrip& strip, Status& status) {
    jpeg_decompress_struct& d = state.decompressor;
    if (strip.tables && strip.tables_bytes > 0) {
        jpeg_mem_src(&d, strip.tables, static_cast<unsigned long>(strip.tables_bytes));
        if (jpeg_read_header(&d, FALSE) != JPEG_HEADER_TABLES_ONLY) {
            return Fail(status, DIBIO_DAMAGED, "TIFF JPEGTables hold an image, not only tables");
        }
    }
    jpeg_mem_src(&d, strip.data, static_cast<unsigned long>(strip.data_bytes));
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
        return Fail(status, DIBIO_DAMAGED, "a JPEG strip holds no image");
    }
    if (!CheckHeader(d, strip, status)) return false;
    ChooseColours(d, strip);
    jpeg_start_decompress(&d);
    const uint32_t rows = d.output_height < strip.rows ? d.output_height : strip.rows;
    while (state.rows_done < rows) {
        JSAMPROW pointers[16];
        uint32_t batch = rows - state.rows_done < 16 ? rows - state.rows_done : 16;
        for (uint32_t i = 0; i < batch; ++i) {
            pointers[i] = strip.first_row + int64_t{state.rows_done + i} * strip.row_step;
        }
        JDIMENSION read = jpeg_read_scanlines(&d, pointers, batch);
        if (read == 0) break;
        state.rows_done += read;
    }
    return true;
}

}  // namespace

JpegContext::~JpegContext() {
    if (!state) return;
    jpeg_destroy_decompress(&state->decompressor);
    std::free(state);
}

uint32_t DecodeJpegStrip(JpegContext& context, const JpegStrip& strip, Status& status) {
    if (strip.data_bytes > ULONG_MAX || strip.tables_bytes > ULONG_MAX || strip.rows_allowed < strip.rows) {
        Fail(status, DIBIO_BAD_ARGUMENT, "a JPEG strip's sizes are out of range");
        return 0;
    }
    if (!context.state) context.state = MakeState(status);
    JpegState* state = context.state;
    if (!state) return 0;
    state->warnings = 0;
    state->error_code = 0;
    state->ended_early = false;
    state->rows_done = 0;
    state->message[0] = 0;
    // Set only once the decode returns, so a longjmp finds it as it was; volatile all the same.
    volatile bool decoded = false;
    if (setjmp(state->failure) == 0) {
        decoded = DecodeStream(*state, strip, status);
    } else if (state->error_code == JERR_BAD_PRECISION) {
        Fail(status, DIBIO_COMPRESSION_NOT_READ, "a JPEG strip is not read: %s", state->message);
    } else if (state->error_code == JERR_OUT_OF_MEMORY) {
        Fail(status, DIBIO_NO_MEMORY, "no memory for a JPEG strip: %s", state->message);
    } else {
        Fail(status, DIBIO_DAMAGED, "a JPEG strip is damaged: %s", state->message);
    }
    // Keeps the tables, drops the rest of this stream.
    jpeg_abort_decompress(&state->decompressor);
    const uint32_t rows = state->rows_done;
    ZeroRows(strip, rows);
    if (decoded && rows < strip.rows) {
        Note(status, DIBIO_ENDS_EARLY, "ends early at row %u of %u", rows, strip.rows);
    } else if (decoded && state->warnings > 0) {
        Note(status, state->ended_early ? DIBIO_ENDS_EARLY : DIBIO_DAMAGED, "a JPEG strip is damaged: %s",
             state->first_warning);
    }
    return rows;
}

}  // namespace dibio
