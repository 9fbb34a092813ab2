/*
 * Supplies the fixed store texts and converts such a record to and from JSON. Both directions work
 * from the field list that the record declares, so a field added there is written and read without
 * a change to the conversion functions here. The catalogue's records are filled by position, so
 * they do depend on the order of the members.
 */
#include "VellamoorCore/World/VellamASCMetadata.hpp"

plat::ordered_json toJSON(const VellamLocalizedASCMetadata& metadata) { return plat::writeRecord(metadata); }

// Reading goes through the same field list as writing, so what toJSON writes can be read back into
// an equal record.
VellamLocalizedASCMetadata vellamLocalizedASCMetadataFromJSON(const plat::ordered_json& json) {
    return plat::readRecord<VellamLocalizedASCMetadata>(json);
}
// The same reading for the other JSON type, so callers holding either one need no conversion of
// their own.
VellamLocalizedASCMetadata vellamLocalizedASCMetadataFromJSON(const plat::json& json) {
    return plat::readRecord<VellamLocalizedASCMetadata>(json);
}

std::vector<VellamLocalizedASCMetadata> VellamASCMetadataCatalog::allFourLanguages() {
    // The texts fill the members in declared order: locale, name, subtitle, keywords, promotional
    // text, description. All are strings, so swapped entries still compile. The pieces of a long
    // description have no commas between them and join into one string; a comma lost between two
    // members would join those as well and leave the description empty. Each call builds a new
    // vector, which the caller owns and may change.
    return {
        VellamLocalizedASCMetadata{
            "en-US",
            "Vellamoor: Snakes & Ladders",
            "3D 2-Player Family Board Game",
            "snakes and ladders,ladders and snakes,2 player games,family board game,no ads,dice,linux,board",
            "Play classic 2-Player Turn-by-Turn Snakes & Ladders in lush 3D – side by side or on 2 Linux PCs, with an honest die and zero forced ads!",
            "Experience Snakes & Ladders reborn as a breathtaking 3D living board game. Climb carved temple ladders, dodge coiling serpents and race your whole family to step 100 on a jungle board that breathes, glows and celebrates every move. Made for families, friends and classrooms alike.\n"
             "\n"
             "• TWO PLAYERS: Turn by turn on one PC, or on two over your LAN sharing a group key.\n"
             "• HONEST DICE: A fair 1–6 die you roll with Space, the roll button or a mouse flick – real physics.\n"
             "• COUNT ALOUD: Every hop is spoken from 1 to 100 in English, Spanish, Hindi or Portuguese.\n"
             "• NO FORCED ADS: No pop-ups and no timers between turns, just the game."},
        VellamLocalizedASCMetadata{
            "es-MX",
            "Serpientes y Escaleras 3D Real",
            "Juego de Mesa 2 Jugadores",
            "serpientes y escaleras,juegos para 2,juegos de mesa,familia,dados 3d,sin anuncios,niños,tablero",
            "¡Juega Serpientes y Escaleras clásico para 2 jugadores en 3D: por turnos o vía red local, dado honesto, ningún anuncio forzado!",
            "El clásico juego familiar de Serpientes y Escaleras ahora en un tablero 3D vivo: sube escaleras de templo, esquiva serpientes y llega primero a la casilla 100.\n"
             "\n"
             "• 2 JUGADORES: por turnos en un equipo o en dos por red local; dado honesto del 1 al 6, con Espacio o el ratón.\n"
             "• CUENTA EN VOZ ALTA: cada casilla se dice del 1 al 100 en cuatro idiomas, y jamás verás anuncios forzados."},
        VellamLocalizedASCMetadata{
            "hi",
            "Saanp Seedhi 3D: Snakes Game",
            "2 Player Family Board Game",
            "saanp seedhi,snakes and ladders,moksha patam,ludo,2 player game,parivar,dice board game,kids",
            "असली 3D साँप सीढ़ी: दो खिलाड़ी बारी-बारी से या लैन नेटवर्क पर खेलें, ईमानदार पासे और बिना जबरन विज्ञापन के!",
            "पारंपरिक साँप सीढ़ी (मोक्ष पटम) 3D बोर्ड पर: 2 खिलाड़ी एक PC या LAN पर 2 PC से खेलें, Space/माउस से ईमानदार 1-6 पासा फेंकें और हर कदम 1 से 100 तक 4 भाषाओं में सुनें। कोई ज़बरन विज्ञापन नहीं।"},
        VellamLocalizedASCMetadata{
            "pt-BR",
            "Cobras e Escadas 3D Real",
            "Jogo de Tabuleiro 2 Jogadores",
            "cobras e escadas,jogos de 2 jogadores,tabuleiro familia,dados 3d,sem anuncios,infantil,pass and play",
            "Jogue Cobras e Escadas clássico para 2 jogadores em 3D: lado a lado ou na rede local, dado honesto, sem anúncios. É só lançar já!",
            "O clássico jogo de tabuleiro Cobras e Escadas em 3D para 2 jogadores, lado a lado, ou em 2 PCs na rede local, com dado honesto de 1 a 6, sem anúncios forçados e contagem falada de 1 a 100 em quatro línguas."},
    };
}
