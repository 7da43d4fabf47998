// The edge setting's and the JPEG subsampling's words.
#include "option_values.h"

#include <utility>

namespace {

// The reason a word is refused, in the form every option's refusal takes.
void Refuse(std::string_view text, std::string_view allowed, std::string& error)
{
	std::string reason(1, '\'');
	reason.append(text).append("' is not ").append(allowed);
	error = std::move(reason);
}

}  // namespace

std::optional<tolvex::Edges> ParseEdges(std::string_view text, std::string& error)
{
	if (text == "extend")
		return tolvex::Edges::kExtend;
	if (text == "blank")
		return tolvex::Edges::kBlank;
	Refuse(text, "blank or extend", error);
	return std::nullopt;
}

std::optional<ChromaSubsampling> ParseSubsampling(std::string_view text, std::string& error)
{
	if (text == "444")
		return ChromaSubsampling::k444;
	if (text == "422")
		return ChromaSubsampling::k422;
	if (text == "420")
		return ChromaSubsampling::k420;
	Refuse(text, "444, 422 or 420", error);
	return std::nullopt;
}
