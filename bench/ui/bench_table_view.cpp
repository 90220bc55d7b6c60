// One scroll step of a list: the offset moves by 11 points and the layout
// pass places the rows that show (cells of the rows that left are reused),
// in a list of 10, 100, 1,000 and 10,000 rows of 44 points behind a
// 200-point window. A step should cost the same at any length: each case is
// paired with the same steps over a list of 10 rows, so the table's ratio
// (time at 10 rows / time at N rows) stays near 1 when it does.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/ui/table_view.h"

using namespace platform;

namespace {

class Rows : public TableViewDataSource {
public:
    explicit Rows(int n) : count(n) {}
    int count;
    int numberOfRowsInSection(TableView&, int) override { return count; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
        auto cell = t.dequeueReusableCellWithIdentifier("row");
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "row");
        cell->textLabel()->setText(ip.row % 2 ? "shop" : "cafe");
        return cell;
    }
};

void ScrollSteps(benchmark::State& state, int rows) {
    auto table = std::make_shared<TableView>(Rect{0, 0, 320, 200});
    auto source = std::make_shared<Rows>(rows);
    table->setDataSource(source);
    table->layoutIfNeeded();
    int step = 0;
    for (auto _ : state) {
        // Twenty steps down the first 220 points, then back to the top.
        table->setContentOffset({0, 11.0 * (step++ % 20)});
        table->layoutIfNeeded();
        benchmark::DoNotOptimize(table->visibleCells().size());
    }
    if (table->numberOfRowsInSection(0) != rows || table->visibleCells().empty())
        state.SkipWithError("the list does not show its rows");
}

void StepOurs(benchmark::State& state) { ScrollSteps(state, static_cast<int>(state.range(0))); }
void StepAt10Rows(benchmark::State& state) { ScrollSteps(state, 10); }

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_TableViewScrollStepOurs", StepOurs)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
    benchmark::RegisterBenchmark("BM_TableViewScrollStepAt10Rows", StepAt10Rows)
        ->Arg(10)
        ->Arg(100)
        ->Arg(1000)
        ->Arg(10000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
