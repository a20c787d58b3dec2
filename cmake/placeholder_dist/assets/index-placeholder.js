// Stands in for the real pages until web/ has been built.
const root = document.getElementById('root')
const title = document.createElement('h1')
title.textContent = 'Velkar'
const line = document.createElement('p')
line.textContent = 'As páginas ainda não foram geradas (npm run build em web/).'
root.append(title, line)
if (window.__velkar) {
  window.__velkar.invoke('app_info', {}).then(
    (info) => { line.textContent = `${info.name} ${info.version}`; },
    () => {},
  )
}
