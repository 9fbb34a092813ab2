# The HUD: building and laying out its view tree, drawing its layer, and laying it over a frame.
vellam_add_benchmark(HUDBenchmark SMOKE "BM_BuildAndLayOut|BM_DrawLayer/1(/|$)|BM_CompositeOverFrame" VellamoorCore plat_draw2d)
