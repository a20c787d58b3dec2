// The built-in manual. Titles, summaries, questions and search words are fixed; `palavras` are
// extra search words, lower case and without accents. Texts that name the program's own shortcuts hold
// placeholders ({iniciar}, {atalhos}) that the help screen fills with the shortcuts as set now.

export interface FirstStep {
  titulo: string
  texto: string
}

export interface HelpItem {
  titulo: string
  texto: string
  palavras?: string
}

export interface HelpTopic {
  id: string
  titulo: string
  resumo: string
  itens: HelpItem[]
}

export interface HelpQuestion {
  id: string
  pergunta: string
  resposta: string
  palavras: string
}

export const FIRST_STEPS: readonly FirstStep[] = [
  {
    titulo: 'Escolha o que gravar',
    texto:
      'Em “Gravar tela”, escolha a tela inteira, uma janela ou uma região, e ajuste a qualidade, o formato e o áudio.',
  },
  {
    titulo: 'Comece a gravar',
    texto:
      'Clique em “Iniciar gravação” ou aperte {iniciar}. Uma barrinha flutuante mostra o tempo e deixa pausar ou finalizar. Neste sistema ela aparece no vídeo quando fica sobre a área gravada: arraste-a para fora dela.',
  },
  {
    titulo: 'Finalize',
    texto:
      'Aperte “Finalizar” ou o atalho. O vídeo já pode ser assistido na mesma tela e fica guardado em “Minhas gravações”.',
  },
  {
    titulo: 'Corte e envie',
    texto:
      'No “Editor de vídeos” você corta trechos fora; em “Compartilhar” você envia por WhatsApp, Telegram ou direto para o YouTube.',
  },
  {
    titulo: 'Quer aparecer na gravação?',
    texto:
      'Abra o “Painel com câmera e microfone” na tela Gravar, escolha a câmera e o microfone, e a sua imagem entra no vídeo.',
  },
]

export const HELP_TOPICS: readonly HelpTopic[] = [
  {
    id: 'visao-geral',
    titulo: 'Visão geral',
    resumo:
      'O Velkar grava a tela do computador com áudio, guarda as gravações numa biblioteca, corta os vídeos e ajuda a compartilhá-los.',
    itens: [
      {
        titulo: 'O que ele faz',
        palavras: 'funcao grava tela audio camera biblioteca',
        texto:
          'Grava a tela inteira, uma janela ou uma região junto com o som do computador e o microfone, em MP4 ou AVI. Também grava a imagem da câmera, mostra no vídeo os cliques e os atalhos, guarda tudo em “Minhas gravações”, corta trechos e envia por WhatsApp, Telegram ou YouTube.',
      },
      {
        titulo: 'Como o menu está organizado',
        palavras: 'menu lateral telas navegacao',
        texto:
          'Início (resumo e atalhos) · Gravar tela (preparar e gravar) · Minhas gravações (biblioteca) · Editor de vídeos (cortes) · Compartilhar (WhatsApp, Telegram, YouTube) · Configurações (preferências) · Ajuda (esta página) · Sobre o aplicativo (versão).',
      },
      {
        titulo: 'Requisitos do computador',
        palavras: 'requisitos windows placa video hardware ffmpeg',
        texto:
          'Linux com uma sessão X11, o som pelo PulseAudio ou pelo PipeWire e o FFmpeg do sistema (pacote ffmpeg). Uma placa de vídeo NVIDIA ou Intel que ofereça codificação por hardware permite gravar a 60 quadros por segundo sem deixar o computador lento; sem ela o programa grava usando o processador.',
      },
    ],
  },
  {
    id: 'inicio',
    titulo: 'Início',
    resumo: 'O painel de abertura: um atalho para gravar e o estado do sistema.',
    itens: [
      {
        titulo: 'Nova gravação',
        palavras: 'nova gravacao botao tempo',
        texto:
          'O botão grande leva à tela Gravar. Durante uma gravação ele passa a dizer “Ver gravação” e mostra o tempo gravado até agora.',
      },
      {
        titulo: 'Estado do sistema',
        palavras: 'encoders pasta espaco livre versao',
        texto:
          'Mostra quais placas de vídeo foram encontradas, a pasta onde os vídeos são salvos, o espaço livre nesse disco e a versão do programa.',
      },
      {
        titulo: 'Atalhos e últimas gravações',
        palavras: 'ultimas gravacoes miniatura editor',
        texto:
          'Lista as teclas de atalho e as quatro gravações mais recentes, com miniaturas. Clicar numa gravação abre o Editor.',
      },
    ],
  },
  {
    id: 'gravar',
    titulo: 'Gravar tela',
    resumo: 'Onde você escolhe o que e como gravar e controla a gravação.',
    itens: [
      {
        titulo: 'O que gravar',
        palavras: 'tela inteira janela regiao monitor',
        texto:
          'Tela inteira (escolhendo o monitor), janela (uma lista das janelas abertas, com o botão “Atualizar”) ou região (um retângulo dado por X, Y, largura e altura; largura e altura precisam ser números pares).',
      },
      {
        titulo: 'Prévia e controles',
        palavras: 'previa pausar continuar finalizar rec tempo',
        texto:
          'Durante a gravação, o quadro da esquerda mostra uma prévia ao vivo. Os botões são “Iniciar”, “Pausar”/“Continuar” e “Finalizar”; o relógio mostra o tempo gravado e “REC” indica que a gravação está ligada. Depois de finalizar, o mesmo quadro toca o vídeo gravado.',
      },
      {
        titulo: 'Contagem regressiva',
        palavras: 'contagem regressiva 3 5 10 segundos',
        texto:
          'Ao lado dos botões dá para escolher uma contagem de 3, 5 ou 10 segundos antes de começar. Ela vale só para o botão “Iniciar”: o atalho de teclado começa na hora.',
      },
      {
        titulo: 'Qualidade do vídeo',
        palavras: 'resolucao fps codec formato mp4 avi h264 h265 bitrate qualidade',
        texto:
          'Resolução igual à da tela, 720p, 1080p, 1440p ou 4K (o programa nunca aumenta a imagem, só reduz); FPS 24, 30, 60 ou 120; codec H.264 ou H.265; formato MP4 ou AVI; qualidade baixa, média, alta ou personalizada, com um bitrate em kbps. O H.265 gera arquivos menores; o AVI aceita só H.264.',
      },
      {
        titulo: 'Áudio',
        palavras: 'audio sistema microfone volume ruido faixas separadas sincronismo',
        texto:
          'Som do sistema (o que sai nas caixas de som) e microfone, cada um com o seu dispositivo, um volume de 0 a 200 % e um medidor de nível. Dá também para silenciar o microfone na hora, reduzir o ruído, gravar em faixas separadas (útil para editar depois) e fazer um ajuste fino de sincronismo em milissegundos.',
      },
      {
        titulo: 'Gravação interrompida',
        palavras: 'recuperar queda interrompida energia',
        texto:
          'Se o programa ou o computador cair durante uma gravação, ao abrir de novo aparece um aviso com “Recuperar” e “Descartar”. “Recuperar” junta tudo o que foi gravado até a queda.',
      },
    ],
  },
  {
    id: 'painel-camera',
    titulo: 'Painel, câmera e barrinha de controle',
    resumo: 'As janelinhas flutuantes que acompanham a gravação.',
    itens: [
      {
        titulo: 'Painel com câmera e microfone',
        palavras: 'painel camera microfone canva preparar',
        texto:
          'Uma barra flutuante no alto da tela para preparar a gravação: um menu de câmera (as câmeras e “Sem câmera”), um menu de microfone (o padrão do sistema, cada microfone e “Sem microfone”), o que gravar e o botão “Gravar”. Abre pelo botão na tela Gravar, pelo ícone da bandeja ou por um atalho da área de trabalho com o argumento --painel. Ele se fecha quando a gravação começa pelo botão “Gravar” dele; aberto sobre a área gravada, aparece no vídeo.',
      },
      {
        titulo: 'Janelinha da câmera',
        palavras: 'camera webcam selfie tamanho espelhar arrastar',
        texto:
          'Ao escolher uma câmera, a sua imagem aparece numa janelinha de cantos arredondados num canto da tela. Arraste para mudar de lugar; a roda do mouse ou os botões − e + mudam o tamanho, de 200 a 900 pixels; um botão espelha a imagem. Ela faz parte do vídeo e some quando a gravação termina. Câmera, tamanho e espelhamento ficam guardados.',
      },
      {
        titulo: 'Barrinha de controle',
        palavras: 'barra controle flutuante pausar finalizar',
        texto:
          'Assim que a gravação começa, uma barrinha flutuante mostra o tempo e os botões “Pausar”/“Continuar” e “Finalizar”. Dá para arrastá-la para qualquer lugar. Neste sistema (X11) nada a esconde da captura: sobre a área gravada, ela aparece no vídeo. Arraste-a para fora dessa área, por exemplo para outro monitor, ou grave uma região que não a inclua; a tela Gravar avisa quando uma gravação começa com ela por cima.',
      },
    ],
  },
  {
    id: 'destaques',
    titulo: 'Destaque de cliques e teclas',
    resumo: 'Mostra no vídeo onde você clica e quais atalhos aperta, ótimo para tutoriais.',
    itens: [
      {
        titulo: 'Como ligar',
        palavras: 'ligar cliques teclas configuracoes',
        texto:
          'Em Configurações > Comportamento, ligue “Destacar cliques do mouse no vídeo” e “Mostrar atalhos de teclado no vídeo”. Os dois vêm desligados.',
      },
      {
        titulo: 'O que aparece',
        palavras: 'anel clique atalho ctrl',
        texto:
          'Cada clique desenha um anel: amarelo para o botão esquerdo, azul para o direito e verde para o do meio. Os atalhos aparecem na parte de baixo, como Ctrl+C ou F5.',
      },
      {
        titulo: 'Privacidade',
        palavras: 'senha privacidade seguranca digitacao',
        texto:
          'Letras, algarismos e pontuação soltos nunca aparecem, então uma senha digitada não vaza. Só aparecem atalhos (Ctrl, Alt ou Super com uma tecla) e teclas como Enter, Esc, Tab, as setas e F1–F24. Os atalhos do próprio programa ({atalhos}) também ficam de fora.',
      },
    ],
  },
  {
    id: 'biblioteca',
    titulo: 'Minhas gravações',
    resumo: 'A biblioteca com todos os vídeos da pasta de gravações.',
    itens: [
      {
        titulo: 'Cartões dos vídeos',
        palavras: 'miniatura duracao data tamanho caminho lista',
        texto:
          'Cada vídeo mostra miniatura, duração, data, tamanho e o caminho completo. A lista vai do mais novo ao mais antigo. Miniaturas e durações são feitas na primeira vez que a página abre.',
      },
      {
        titulo: 'O que dá para fazer',
        palavras: 'reproduzir editar compartilhar mostrar pasta excluir',
        texto:
          '“Reproduzir” (abre no alto um player com os controles do sistema), “Editar” (abre o editor), “Compartilhar”, “Mostrar na pasta” (abre o gerenciador de arquivos) e “Excluir”.',
      },
      {
        titulo: 'Excluir é definitivo',
        palavras: 'excluir apagar definitivo lixeira',
        texto: '“Excluir” pede confirmação e apaga o arquivo de vez, sem passar pela lixeira.',
      },
    ],
  },
  {
    id: 'editor',
    titulo: 'Editor de vídeos',
    resumo: 'Corta trechos de uma gravação e exporta um vídeo novo, sem mexer no original.',
    itens: [
      {
        titulo: 'Escolher e navegar',
        palavras: 'escolher linha do tempo player',
        texto:
          'Escolha a gravação (ou use “Editar” na biblioteca). O player tem uma linha do tempo: um clique nela pula para aquele ponto, e as áreas coloridas são os trechos que vão ficar.',
      },
      {
        titulo: 'Dividir, ajustar e remover',
        palavras: 'dividir cortar remover trecho inicio fim',
        texto:
          'Posicione o vídeo e use “Dividir no ponto atual”. Cada trecho tem “Ir”, “Início = atual”, “Fim = atual” e “Remover”. Para tirar um pedaço do meio, divida no começo e no fim dele e remova o trecho do meio.',
      },
      {
        titulo: 'Exportar: exato ou rápido',
        palavras: 'exportar exato rapido recodifica copia keyframe editado progresso cancelar',
        texto:
          'O modo exato recodifica e corta no quadro escolhido, aceita vários trechos e é mais lento. O rápido só copia, é quase instantâneo, aceita um único trecho e corta no keyframe mais próximo. O resultado é salvo ao lado do vídeo original com “_editado” no nome, com uma barra de progresso e um botão “Cancelar”.',
      },
      {
        titulo: 'Limites',
        palavras: 'limite faixa audio avi',
        texto:
          'Uma exportação guarda só a primeira faixa de áudio. Um vídeo que o player do programa não toca também não abre no editor: use “Abrir no player do sistema”.',
      },
    ],
  },
  {
    id: 'compartilhar',
    titulo: 'Compartilhar',
    resumo: 'Envia um vídeo por WhatsApp, Telegram ou YouTube.',
    itens: [
      {
        titulo: 'WhatsApp e Telegram',
        palavras: 'whatsapp telegram copiar colar',
        texto:
          'Esses serviços não recebem arquivos por link, então o programa copia o vídeo para a área de transferência e abre o WhatsApp Web ou o Telegram Web. Na conversa, cole com Ctrl+V.',
      },
      {
        titulo: 'Página do YouTube',
        palavras: 'youtube pagina studio endereco',
        texto:
          'Defina o endereço da página de destino (a página de envio ou a página do seu canal no YouTube Studio; só endereços do YouTube são aceitos). Os botões copiam o vídeo e abrem a página, ou só abrem a página.',
      },
      {
        titulo: 'Envio direto ao YouTube',
        palavras: 'envio direto youtube oauth client id secret privado upload',
        texto:
          'Depois de colar uma vez o Client ID e o Client Secret do Google Cloud e conectar a conta, você envia com título, descrição e visibilidade (privado, não listado ou público), com barra de progresso, cancelamento e retomada quando a conexão cai. Enquanto o projeto do Google não passa pela auditoria, os vídeos enviados ficam privados.',
      },
    ],
  },
  {
    id: 'configuracoes',
    titulo: 'Configurações',
    resumo: 'Tudo o que é guardado e vale para as próximas gravações.',
    itens: [
      {
        titulo: 'Gravações',
        palavras: 'pasta nome arquivo padrao date time',
        texto:
          'A pasta de destino e o padrão do nome do arquivo (com {date} e {time}, por exemplo Aula_{date}_{time}), além do codec, da qualidade e do FPS padrão.',
      },
      {
        titulo: 'Atalhos globais',
        palavras: 'atalhos globais teclas f9 f10 f11',
        texto:
          'Iniciar, pausar/continuar, finalizar e abrir o programa. Funcionam com o programa em segundo plano. Dois atalhos não podem se repetir, e teclas que outro programa já usa não são registradas.',
      },
      {
        titulo: 'Placa de vídeo',
        palavras: 'placa video gpu nvidia intel amd encoder',
        texto:
          'Automático (recomendado) ou uma placa específica (NVIDIA, Intel ou AMD) entre as que funcionam no computador. Quando a escolhida não atende o codec pedido, vale a escolha automática.',
      },
      {
        titulo: 'Comportamento',
        palavras: 'iniciar windows bandeja notificacoes cursor',
        texto:
          'Iniciar com o sistema (abre escondido na bandeja, ou com a janela à vista quando não há bandeja), minimizar para a bandeja, notificações, captura do cursor do mouse e os destaques de cliques e teclas.',
      },
      {
        titulo: 'Limites de gravação e de disco',
        palavras: 'limite duracao tamanho disco espaco parada aviso',
        texto:
          'Duração máxima e tamanho máximo (0 = sem limite) e, para o disco, um aviso quando o espaço livre cai abaixo de um valor e uma parada automática (que salva o vídeo) abaixo de outro.',
      },
    ],
  },
  {
    id: 'segundo-plano',
    titulo: 'Bandeja, notificações e segundo plano',
    resumo: 'O programa pode ficar ao lado do relógio, pronto para gravar.',
    itens: [
      {
        titulo: 'Ícone da bandeja',
        palavras: 'bandeja icone menu relogio sair',
        texto:
          'Fica na área de notificação do painel da área de trabalho, perto do relógio; há áreas de trabalho sem essa área, e nelas o ícone não aparece. Um clique com o botão esquerdo abre a janela; o menu do botão direito tem Abrir, Painel de gravação, Iniciar, Pausar/continuar, Finalizar, Ajuda e diagnóstico e Sair. O ícone mostra quando há uma gravação em andamento.',
      },
      {
        titulo: 'Fechar a janela',
        palavras: 'fechar janela esconder sair finalizar',
        texto:
          'Com “Minimizar para a bandeja” ligado e o ícone à vista na bandeja, fechar a janela só a esconde (uma gravação continua); sem o ícone, fechar encerra o programa. “Sair” no menu da bandeja encerra o programa; fechar durante uma gravação finaliza e salva o vídeo antes de sair.',
      },
      {
        titulo: 'Notificações e início automático',
        palavras: 'notificacoes aviso iniciar windows instancia',
        texto:
          'Notificações da área de trabalho quando uma gravação começa, pausa, continua, é salva ou falha. “Iniciar com o sistema” abre o programa escondido na bandeja ao entrar na conta (sem bandeja, com a janela à vista). Só uma cópia do programa pode ficar aberta de cada vez.',
      },
    ],
  },
  {
    id: 'como-funciona',
    titulo: 'Como o sistema funciona por dentro',
    resumo: 'Para entender o que acontece enquanto você grava.',
    itens: [
      {
        titulo: 'Captura e placa de vídeo',
        palavras: 'captura windows placa video ffmpeg gpu',
        texto:
          'A tela é capturada pelo servidor gráfico (X11) e codificada pela placa de vídeo, ou pelo processador quando não há uma compatível. O FFmpeg monta o arquivo.',
      },
      {
        titulo: 'Trechos e pausa',
        palavras: 'trechos pausa unir queda perde',
        texto:
          'Uma gravação é feita em trechos: pausar fecha o trecho atual e continuar abre outro; finalizar junta todos num só arquivo. Por isso o tempo em pausa não entra no vídeo, e uma queda perde no máximo cerca de 1 segundo.',
      },
      {
        titulo: 'Áudio gravado à parte',
        palavras: 'audio temporario wav sincronia espaco disco',
        texto:
          'O som vai para arquivos temporários separados do vídeo e é juntado no fim, alinhado ao primeiro quadro (com um ajuste fino de sincronismo). Esses arquivos ocupam espaço extra no disco durante a gravação e são apagados quando o vídeo fica pronto.',
      },
      {
        titulo: 'Arquivo seguro',
        palavras: 'arquivo seguro completo sessao oculta recuperar',
        texto:
          'O vídeo só recebe o nome final quando está completo, então você não encontra arquivos pela metade. O que sobra de uma gravação interrompida fica numa pasta de sessão oculta até você recuperar ou descartar.',
      },
      {
        titulo: 'O que sai do computador',
        palavras: 'privacidade internet dados criptografia seguranca',
        texto:
          'Nada é enviado sem você pedir. A internet só é usada por “Compartilhar” (para abrir sites ou enviar ao YouTube). O Client Secret e a conexão com o YouTube ficam guardados criptografados, só para a sua conta de usuário do sistema.',
      },
    ],
  },
]

export const HELP_QUESTIONS: readonly HelpQuestion[] = [
  {
    id: 'atalho-nao-funciona',
    pergunta: 'Apertei {iniciar} e nada aconteceu',
    palavras: 'f9 f10 f11 atalho tecla iniciar nao funciona conflito',
    resposta:
      'Logo depois de abrir, o programa passa alguns segundos detectando a placa de vídeo: espere e tente de novo. Se continuar, veja o item “Atalhos de teclado” no diagnóstico, porque outro programa pode estar usando a mesma tecla. Você troca os atalhos em Configurações.',
  },
  {
    id: 'sem-encoder',
    pergunta: 'Aparece “Nenhum encoder de vídeo disponível” ou “H.265 não disponível”',
    palavras: 'encoder placa video driver nvidia intel amd nvenc qsv amf hardware',
    resposta:
      'O programa prefere a placa de vídeo (NVIDIA, Intel ou AMD). Quando nenhuma funciona, ele grava com o processador (CPU): com o FFmpeg do sistema, em H.264 e H.265 e até 4K, mas pesando mais no computador. Para gravar com a placa, atualize o driver dela e reinicie o computador. O item “Placa de vídeo” do diagnóstico mostra o que funciona neste computador.',
  },
  {
    id: 'sem-som',
    pergunta: 'O vídeo ficou sem som ou sem a minha voz',
    palavras: 'audio som microfone voz mudo sem som volume privacidade',
    resposta:
      'Confira no painel (ou em Gravar tela > Áudio) se o microfone não está em “Sem microfone” e se o volume dele não está em zero. Confira o microfone nas configurações de som do sistema (PulseAudio ou PipeWire). O som do sistema só é gravado quando há uma saída de áudio ativa.',
  },
  {
    id: 'camera',
    pergunta: 'A câmera não abre ou aparece “câmera bloqueada”',
    palavras: 'camera webcam bloqueada permissao privacidade em uso',
    resposta:
      'Permita a câmera nas configurações de privacidade da área de trabalho e confira se o seu usuário pode usá-la (grupo video). Feche outros programas que estejam usando a câmera, como chamadas de vídeo, e escolha a câmera de novo no painel.',
  },
  {
    id: 'barra-no-video',
    pergunta: 'O que aparece e o que não aparece no vídeo?',
    palavras: 'barra controle painel camera cliques teclas aparece video captura',
    resposta:
      'Neste sistema (X11) tudo o que está na tela entra no vídeo: a barrinha de controle e o painel de preparação aparecem quando estão sobre a área gravada, e a tela Gravar avisa quando uma gravação começa assim. Arraste-os para fora dessa área. A janelinha da câmera, os anéis dos cliques e os atalhos de teclado (quando ligados) aparecem de propósito, porque fazem parte da tela.',
  },
  {
    id: 'gravacao-interrompida',
    pergunta: 'O computador desligou no meio de uma gravação. Perdi tudo?',
    palavras: 'queda energia travou interrompida recuperar perdi',
    resposta:
      'Normalmente não. Ao abrir de novo, a tela Gravar mostra “gravação interrompida” com os botões “Recuperar” e “Descartar”. “Recuperar” junta o que foi gravado até a queda (perde-se no máximo cerca de 1 segundo).',
  },
  {
    id: 'onde-videos',
    pergunta: 'Onde ficam os meus vídeos?',
    palavras: 'pasta onde salva videos arquivos local',
    resposta:
      'A pasta aparece na tela Início e em Configurações, e abre com o botão “Abrir pasta das gravações” do diagnóstico, mais abaixo. Todos os vídeos também aparecem em “Minhas gravações”.',
  },
  {
    id: 'avi',
    pergunta: 'Posso gravar em AVI? Ele toca no programa?',
    palavras: 'avi mp4 formato codec h265 h264 nao toca',
    resposta:
      'Pode, em Gravar tela > Formato do arquivo. O AVI aceita só o codec H.264, e o player do programa toca AVI. Se um vídeo não tocar, use o botão “Abrir no player do sistema”. O MP4 é o mais compatível.',
  },
  {
    id: 'bandeja',
    pergunta: 'Fechei a janela e o programa continua aberto',
    palavras: 'bandeja fechar janela continua aberto sair icone relogio',
    resposta:
      'Com “Minimizar para a bandeja” ligado, fechar a janela só a esconde (uma gravação continua). Clique no ícone perto do relógio para abrir de novo, ou escolha Sair com o botão direito. Isso pode ser desligado em Configurações.',
  },
  {
    id: 'pouco-espaco',
    pergunta: 'Recebi um aviso de pouco espaço no disco',
    palavras: 'espaco disco cheio aviso limite gb',
    resposta:
      'Uma hora de gravação pode ocupar vários GB, e durante a gravação o áudio ocupa espaço temporário extra. Libere espaço ou escolha outra pasta em Configurações, onde também ficam os limites de aviso e de parada automática.',
  },
]

/** The program's shortcuts as the manual names them; null while they are not known. */
export interface ShortcutTexts {
  hotkeyStart: string
  hotkeyPause: string
  hotkeyStop: string
  hotkeyOpen: string
}

/** A manual text with the shortcuts as set now; without them, words that name no key. */
export function fillShortcuts(text: string, keys: ShortcutTexts | null): string {
  const start = keys ? keys.hotkeyStart.trim() : 'o atalho de início'
  const list = keys
    ? `${keys.hotkeyStart.trim()}, ${keys.hotkeyPause.trim()}, ${keys.hotkeyStop.trim()} e ${keys.hotkeyOpen.trim()}`
    : 'os quatro de Configurações'
  return text.replaceAll('{iniciar}', start).replaceAll('{atalhos}', list)
}

/** The three lists with the shortcuts filled in, as the screen shows and searches them. */
export function manualFor(keys: ShortcutTexts | null) {
  const fill = (text: string) => fillShortcuts(text, keys)
  return {
    steps: FIRST_STEPS.map((step) => ({ ...step, texto: fill(step.texto) })),
    topics: HELP_TOPICS.map((topic) => ({
      ...topic,
      itens: topic.itens.map((item) => ({ ...item, texto: fill(item.texto) })),
    })),
    questions: HELP_QUESTIONS.map((q) => ({ ...q, pergunta: fill(q.pergunta), resposta: fill(q.resposta) })),
  }
}
