# The window's 2-D layer: a frame that reuses the cached image, and one that draws it afresh (as every
# frame does while pop-ups are alive).
vellam_add_benchmark(RootViewBenchmark SMOKE "BM_OverlayCached|BM_OverlayWithPopup/1(/|$)|BM_PartySheetTree|BM_CreatorOverlayLiveBubble" VellamoorApp)
