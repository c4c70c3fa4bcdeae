set margin 10,10
unset key
set grid
set title ''
set xlabel 'U_{DS} [V]'
set ylabel 'I_D [mA]'
set xrange [0:5]
set yrange [0:50]
set label at 4,3 'U_{GS} [mV] = 2150' left
set label at 4,5 'U_{GS} [mV] = 2248' left
set label at 4,9 'U_{GS} [mV] = 2346' left
set label at 3,13 'U_{GS} [mV] = 2444' left
set label at 3,18 'U_{GS} [mV] = 2542' left
set label at 2,24 'U_{GS} [mV] = 2640' left
set label at 1,30 'U_{GS} [mV] = 2738' left
set label at 1,36 'U_{GS} [mV] = 2836' left
set label at 0,41 'U_{GS} [mV] = 2934' left
set terminal png
set output 'b.png'
plot "/tmp/kurvix-Vha0kV/tempfile0" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big title 'U_{GS} [mV] = 2150' w l,"/tmp/kurvix-Vha0kV/tempfile1" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big title 'U_{GS} [mV] = 2248' w l,"/tmp/kurvix-Vha0kV/tempfile2" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big title 'U_{GS} [mV] = 2346' w l,"/tmp/kurvix-Vha0kV/tempfile3" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big title 'U_{GS} [mV] = 2444' w l,"/tmp/kurvix-Vha0kV/tempfile4" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big title 'U_{GS} [mV] = 2542' w l,"/tmp/kurvix-Vha0kV/tempfile5" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big title 'U_{GS} [mV] = 2640' w l,"/tmp/kurvix-Vha0kV/tempfile6" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big title 'U_{GS} [mV] = 2738' w l,"/tmp/kurvix-Vha0kV/tempfile7" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big title 'U_{GS} [mV] = 2836' w l,"/tmp/kurvix-Vha0kV/tempfile8" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big title 'U_{GS} [mV] = 2934' w l,"/tmp/kurvix-Vha0kV/tempfileoverlay0" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big notitle w l dt 2 lw 2 lc 1,"/tmp/kurvix-Vha0kV/tempfileoverlay1" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big notitle w l dt 2 lw 2 lc 2,"/tmp/kurvix-Vha0kV/tempfileoverlay2" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big notitle w l dt 2 lw 2 lc 3,"/tmp/kurvix-Vha0kV/tempfileoverlay3" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big notitle w l dt 2 lw 2 lc 4,"/tmp/kurvix-Vha0kV/tempfileoverlay4" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big notitle w l dt 2 lw 2 lc 5,"/tmp/kurvix-Vha0kV/tempfileoverlay5" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big notitle w l dt 2 lw 2 lc 6,"/tmp/kurvix-Vha0kV/tempfileoverlay6" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big notitle w l dt 2 lw 2 lc 7,"/tmp/kurvix-Vha0kV/tempfileoverlay7" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big notitle w l dt 2 lw 2 lc 8,"/tmp/kurvix-Vha0kV/tempfileoverlay8" using ($1*0.004888):($2*0.048876) binary format="%int16%int16" endian=big notitle w l dt 2 lw 2 lc 9
