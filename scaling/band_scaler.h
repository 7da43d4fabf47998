// The engine on an image that arrives in rows and leaves in rows: source rows are handed in
// order (from a decoder, say), destination rows are taken in order, a band at a time (by an
// encoder), and the scaler keeps only the source rows that the next band still needs: the
// footprint rows of a reduction, the two sample rows of each enlarged row. The bytes are those
// of ScaleImage on the whole image with the same plan and control, for every band height,
// thread count and instruction set.
//
// The usual loop:
//   BandScaler scaler(format, plan, 16);
//   if (scaler.Status() != ScaleResult::kDone) ...refused...
//   while (scaler.RowsTaken() < scaler.Rows()) {
//       while (scaler.RowsGiven() < scaler.SourceRowsNeeded()) {
//           uint8_t* row = scaler.NextSourceRow();   // room for one source row
//           ...decode source row scaler.RowsGiven() into row...
//           scaler.SourceRowWritten();
//       }
//       uint32_t made = 0;
//       if (scaler.TakeRows(band, stride, made) != ScaleResult::kDone) ...cancelled...
//       ...encode the made rows of band...
//   }
// A caller whose rows already lie in memory of its own (a decoder's buffers) lends them instead
// (SourceFormat::lent): LendRows takes where each row is, the scaler reads it there, and the
// caller keeps it unchanged until FirstRowKept() has passed it; no row is copied.
// A scaler is used from one thread at a time; each TakeRows spreads its band over the engine's
// threads as ScaleImage does. Different scalers may run at once on different threads.
// Each column's positions and weights are worked out by the first band and kept for the others;
// what each TakeRows still sets up (the rows it starts from, its threads) makes bands of a few
// rows cost more per row than whole images.
#ifndef TOLVEX_BAND_SCALER_H
#define TOLVEX_BAND_SCALER_H

#include "scale_image.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tolvex {

class ColumnCache;

// The source as rows come: each row is columns pixels (4 bytes each, or 1-byte palette
// indices), rows of them in all. The plan's extents must fit in it as in ScaleImage:
// ceil(sw) <= columns and ceil(sh) <= rows.
struct SourceFormat {
	uint32_t columns = 0;
	uint32_t rows = 0;
	SourceLayout layout = SourceLayout::kRgba32;
	const rgb_color* palette = nullptr;  // 256 entries for kPalette8, read while the scaler lives
	uint8_t transparent = 0;             // the palette index that becomes alpha 0
	bool lent = false;  // rows come through LendRows and stay the caller's; none are copied
};

class BandScaler {
  public:
	// A scaler that makes bands of bandRows destination rows (the last band may be shorter).
	BandScaler(const SourceFormat& source, const ScalePlan& plan, uint32_t bandRows,
		const ScaleControl& control = {});
	~BandScaler();
	BandScaler(const BandScaler&) = delete;
	BandScaler& operator=(const BandScaler&) = delete;

	// kDone when the scaler can run; kRefused when the plan or the format fail the engine's
	// limits (as ScaleImage would refuse them), kOutOfMemory when the window's memory could not
	// be had. Such a scaler takes no rows and makes none.
	ScaleResult Status() const { return status_; }

	// The destination's size, the plan's ceil(dw) x ceil(dh); each row is Columns() x 4 bytes.
	uint32_t Columns() const { return plan_.size.columns; }
	uint32_t Rows() const { return plan_.size.rows; }

	// Source rows handed in so far (rows 0 to RowsGiven() - 1), and destination rows made.
	uint32_t RowsGiven() const { return given_; }
	uint32_t RowsTaken() const { return taken_; }

	// The count of source rows, from row 0, that must have been handed in before the next band
	// can be made; at most the source's rows. 0 once every destination row has been made.
	uint32_t SourceRowsNeeded() const;

	// Where source row RowsGiven() goes: room for one row (columns x bytes per pixel), valid
	// until the next call on the scaler. Null when the window holds all it can (take a band
	// first), when every source row has been given, or when the scaler is refused.
	uint8_t* NextSourceRow();
	// Says that the row at NextSourceRow() has been written.
	void SourceRowWritten();

	// Copies up to count rows, from first at stride bytes apart, as NextSourceRow() and
	// SourceRowWritten() would; returns how many it took.
	uint32_t GiveRows(const uint8_t* first, size_t stride, uint32_t count);

	// For a lent source: takes up to count rows where they are, from first at stride bytes
	// apart, as many as the window holds; returns how many it took (0 for a source that is not
	// lent, or when NextSourceRow() would give no room).
	uint32_t LendRows(const uint8_t* first, size_t stride, uint32_t count);
	// The first source row that a later band may read: rows given or lent before it are read
	// no more, and a lent row may then be reused.
	uint32_t FirstRowKept() const;

	// Makes the next band into destination (its first row, rows stride bytes apart, each at
	// least Columns() x 4 bytes) and sets made to its count of rows. kRefused, with nothing
	// written, when fewer than SourceRowsNeeded() rows have been given, when every row has
	// been made, or when the scaler is refused. kCancelled when the control's flag was seen:
	// made then counts the rows that were written, a prefix of the band, and no band follows.
	// kOutOfMemory, with made 0, when the pass's memory could not be had: the band's rows may
	// be partly written, and the same band may be asked for again.
	ScaleResult TakeRows(uint8_t* destination, size_t stride, uint32_t& made);

	// The bytes of source rows that the scaler holds at most, for a memory budget (for a lent
	// source, those that the caller keeps for it; the scaler holds none).
	size_t WindowBytes() const { return windowRows_ * rowBytes_; }
	// The same for a scaler not yet made (0 when it would be refused).
	static size_t WindowBytesFor(
		const SourceFormat& source, const ScalePlan& plan, uint32_t bandRows);

  private:
	void Keep(uint32_t first);
	bool Room();

	SourceFormat source_;
	ScalePlan plan_;
	ScaleControl control_;
	uint32_t bandRows_;
	ScaleResult status_ = ScaleResult::kRefused;
	size_t rowBytes_ = 0;
	uint32_t windowRows_ = 0;
	std::unique_ptr<uint8_t[]> window_;
	std::unique_ptr<const uint8_t*[]> lentRows_;  // a lent source: where each window row is
	std::unique_ptr<ColumnCache> columns_;        // the kernels' column plans, kept between bands
	uint32_t windowFirst_ = 0;                    // the source row in the window's first row
	uint32_t given_ = 0;
	uint32_t taken_ = 0;
	bool stopped_ = false;
};

}  // namespace tolvex

#endif
