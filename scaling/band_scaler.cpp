// A window of source rows that slides down the source as destination bands are made.
#include "band_scaler.h"

#include "bilinear_sample.h"
#include "column_cache.h"
#include "footprint.h"
#include "scale_job.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolvex {

namespace {

// Source rows [first, end).
struct RowSpan {
	uint32_t first = 0, end = 0;
};

// The source rows that destination rows [y0, y1) read: the footprint rows of a reduction, the
// two sample rows of an enlargement, as the passes form them, within the rows that can be read
// at all (a row past them reads as blank or as the last one).
RowSpan RowsRead(const ScalePlan& plan, uint32_t y0, uint32_t y1)
{
	const PassExtents& e = plan.extents;
	const uint32_t readable = PixelsOf(e.sh);
	if (readable == 0 || y0 >= y1)
		return {};
	float first = 0.0f, last = 0.0f;
	if (plan.pass == Pass::kDecrease) {
		first = Footprint(e.ky, static_cast<float>(y0)).first;
		last = Footprint(e.ky, static_cast<float>(y1 - 1)).last;
	} else {
		first = SampleAt(e.ky, y0, e.sh).floor;
		last = SampleAt(e.ky, y1 - 1, e.sh).floor + 1.0f;
	}
	// Positions are whole numbers within 2^24 (the plan's limits).
	const auto top = std::min(static_cast<uint32_t>(first), readable - 1);
	const auto bottom = std::min(static_cast<uint32_t>(last), readable - 1);
	return {top, std::max(top, bottom) + 1};
}

uint32_t BytesPerPixel(SourceLayout layout)
{
	return layout == SourceLayout::kPalette8 ? 1 : 4;
}

// Whether ScaleImage would take the plan for a source of this format: limits, sizes, palette.
bool Takes(const SourceFormat& source, const ScalePlan& plan, uint32_t bandRows)
{
	PassSize size;
	if (bandRows == 0 || !PlanSize(plan.extents, size) || size.columns != plan.size.columns
		|| size.rows != plan.size.rows)
		return false;
	if (source.layout == SourceLayout::kPalette8 && source.palette == nullptr)
		return false;
	return PixelsOf(plan.extents.sw) <= source.columns && PixelsOf(plan.extents.sh) <= source.rows;
}

// The most source rows that one band reads.
uint32_t WindowRows(const ScalePlan& plan, uint32_t bandRows)
{
	uint32_t most = 1;
	for (uint32_t y = 0; y < plan.size.rows; y += bandRows) {
		const RowSpan span = RowsRead(plan, y, std::min(plan.size.rows, y + bandRows));
		most = std::max(most, span.end - span.first);
	}
	return most;
}

}  // namespace

BandScaler::BandScaler(const SourceFormat& source, const ScalePlan& plan, uint32_t bandRows,
	const ScaleControl& control)
	: source_(source), plan_(plan), control_(control), bandRows_(bandRows)
{
	if (!Takes(source, plan, bandRows)) {
		plan_.size = {};
		return;
	}
	rowBytes_ = size_t{source.columns} * BytesPerPixel(source.layout);
	windowRows_ = WindowRows(plan, bandRows);
	if (source.lent)
		lentRows_.reset(new (std::nothrow) const uint8_t*[windowRows_]);
	else
		window_.reset(new (std::nothrow) uint8_t[size_t{windowRows_} * rowBytes_]);
	columns_.reset(new (std::nothrow) ColumnCache);
	if ((!window_ && !lentRows_) || !columns_) {
		plan_.size = {};
		windowRows_ = 0;
		status_ = ScaleResult::kOutOfMemory;
		return;
	}
	status_ = ScaleResult::kDone;
}

BandScaler::~BandScaler() = default;

size_t BandScaler::WindowBytesFor(
	const SourceFormat& source, const ScalePlan& plan, uint32_t bandRows)
{
	if (!Takes(source, plan, bandRows))
		return 0;
	return size_t{WindowRows(plan, bandRows)} * source.columns * BytesPerPixel(source.layout);
}

uint32_t BandScaler::SourceRowsNeeded() const
{
	if (status_ != ScaleResult::kDone || stopped_ || taken_ >= Rows())
		return 0;
	return RowsRead(plan_, taken_, std::min(Rows(), taken_ + bandRows_)).end;
}

// Drops the rows above first, which no band reads any more, moving the rest (or where they
// are, for a lent source) to the window's top.
void BandScaler::Keep(uint32_t first)
{
	if (first <= windowFirst_)
		return;
	const uint32_t held = given_ > first ? given_ - first : 0;
	if (held > 0 && lentRows_) {
		const uint32_t from = first - windowFirst_;
		std::copy(lentRows_.get() + from, lentRows_.get() + from + held, lentRows_.get());
	} else if (held > 0) {
		std::memmove(window_.get(), window_.get() + size_t{first - windowFirst_} * rowBytes_,
			size_t{held} * rowBytes_);
	}
	windowFirst_ = first;
}

uint32_t BandScaler::FirstRowKept() const
{
	// Rows above the next band's first are read by no band; so is the row being given, when
	// it lies above that first.
	if (status_ != ScaleResult::kDone || stopped_ || taken_ >= Rows())
		return given_;
	return std::min(RowsRead(plan_, taken_, std::min(Rows(), taken_ + bandRows_)).first, given_);
}

// Whether source row RowsGiven() can be taken now, making room for it when rows are read no
// more.
bool BandScaler::Room()
{
	if (status_ != ScaleResult::kDone || stopped_ || given_ >= source_.rows)
		return false;
	Keep(FirstRowKept());
	return given_ - windowFirst_ < windowRows_;
}

uint8_t* BandScaler::NextSourceRow()
{
	if (!window_ || !Room())
		return nullptr;
	return window_.get() + size_t{given_ - windowFirst_} * rowBytes_;
}

void BandScaler::SourceRowWritten()
{
	if (status_ == ScaleResult::kDone && window_ && given_ < source_.rows
		&& given_ - windowFirst_ < windowRows_)
		given_++;
}

uint32_t BandScaler::LendRows(const uint8_t* first, size_t stride, uint32_t count)
{
	uint32_t taken = 0;
	for (; taken < count && lentRows_ && Room(); taken++)
		lentRows_[given_++ - windowFirst_] = first + size_t{taken} * stride;
	return taken;
}

uint32_t BandScaler::GiveRows(const uint8_t* first, size_t stride, uint32_t count)
{
	uint32_t taken = 0;
	for (; taken < count; taken++) {
		uint8_t* row = NextSourceRow();
		if (row == nullptr)
			break;
		std::memcpy(row, first + size_t{taken} * stride, rowBytes_);
		SourceRowWritten();
	}
	return taken;
}

ScaleResult BandScaler::TakeRows(uint8_t* destination, size_t stride, uint32_t& made)
{
	made = 0;
	if (status_ != ScaleResult::kDone || stopped_ || taken_ >= Rows() || destination == nullptr
		|| stride < size_t{Columns()} * 4)
		return ScaleResult::kRefused;
	const uint32_t y0 = taken_, y1 = std::min(Rows(), taken_ + bandRows_);
	const RowSpan read = RowsRead(plan_, y0, y1);
	if (given_ < read.end)
		return ScaleResult::kRefused;
	Keep(read.first);

	ScaleJob job;
	job.source.first = window_.get();
	job.source.table = lentRows_.get();
	job.source.stride = rowBytes_;
	job.source.firstRow = windowFirst_;
	job.source.sw = plan_.extents.sw;
	job.source.bytesPerPixel = BytesPerPixel(source_.layout);
	job.source.rule = RowRule::kStride;
	if (source_.layout == SourceLayout::kPalette8) {
		job.palette = source_.palette;
		job.transparent = source_.transparent;
	}
	job.extents = plan_.extents;
	job.size = plan_.size;
	job.destination = {destination, stride, y0};
	job.edges = control_.edges;
	job.columns = columns_.get();
	uint32_t end = y1;
	const ScaleResult result = RunPass(plan_.pass, job, y0, y1, control_.cancel, &end);
	made = end - y0;
	taken_ = end;
	if (result == ScaleResult::kCancelled)
		stopped_ = true;
	return result;
}

}  // namespace tolvex
